#include "device/device_router.h"

#include <mutex>

#include "device/wire_format.h"

namespace kestrel::device {

bool DeviceRouter::Register(std::uint16_t device_type, DeviceHandler handler) {
  auto shared = std::make_shared<const DeviceHandler>(std::move(handler));
  std::unique_lock lock(lock_);
  return handlers_.emplace(device_type, std::move(shared)).second;
}

void DeviceRouter::Unregister(std::uint16_t device_type) {
  std::unique_lock lock(lock_);
  handlers_.erase(device_type);
}

bool DeviceRouter::Dispatch(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                            std::uint32_t output_size, std::uint32_t* returned) const {
  *returned = 0;
  std::shared_ptr<const DeviceHandler> handler;
  {
    std::shared_lock lock(lock_);
    auto it = handlers_.find(DeviceTypeOf(code));
    if (it == handlers_.end()) return false;
    handler = it->second;
  }
  return (*handler)(code, input, input_length, output, output_size, returned);
}

}  // namespace kestrel::device
