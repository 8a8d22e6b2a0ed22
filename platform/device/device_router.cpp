#include "device/device_router.h"

#include <mutex>

#include "device/wire_format.h"

namespace kestrel::device {
namespace {

thread_local ClientId t_client = 0;

}  // namespace

ClientId CurrentClient() { return t_client; }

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

bool DeviceRouter::DispatchFrom(ClientId client, std::uint32_t code, const void* input, std::uint32_t input_length,
                                void* output, std::uint32_t output_size, std::uint32_t* returned) const {
  const ClientId outer = t_client;
  t_client = client;
  const bool result = Dispatch(code, input, input_length, output, output_size, returned);
  t_client = outer;
  return result;
}

std::uint64_t DeviceRouter::WatchClosed(ClosedHandler handler) {
  std::unique_lock lock(closed_lock_);
  closed_handlers_.emplace_back(next_watch_, std::move(handler));
  return next_watch_++;
}

void DeviceRouter::UnwatchClosed(std::uint64_t watch) {
  std::unique_lock lock(closed_lock_);
  std::erase_if(closed_handlers_, [&](const auto& entry) { return entry.first == watch; });
}

void DeviceRouter::NotifyClosed(ClientId client) const {
  std::shared_lock lock(closed_lock_);
  for (const auto& [watch, handler] : closed_handlers_) handler(client);
}

}  // namespace kestrel::device
