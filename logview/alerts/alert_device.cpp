/*
 * Wraps the connection to the core device so that several threads can use it. Open, Request and
 * Connected take the same lock, which Request holds for the whole exchange.
 */
#include "alerts/alert_device.h"

#include "device/device_name.h"
#include "driverchannel/control_codes.h"

namespace kestrel::vexlog {

std::unique_ptr<AlertDevice> OpenCoreDevice() {
  auto device = std::make_unique<CoreDevice>();
  if (!device->Open()) return nullptr;
  return device;
}

bool CoreDevice::Open() {
  std::lock_guard guard(lock_);
  return connection_.Open(device::DeviceSocketPath(driver::kDeviceName));
}

bool CoreDevice::Request(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                         std::uint32_t output_size, std::uint32_t* returned) {
  std::uint32_t count = 0;
  // Gives the connection a valid place for the count when the caller does not want it.
  if (returned == nullptr) returned = &count;
  *returned = 0;
  std::lock_guard guard(lock_);
  if (!connection_.IsOpen()) return false;
  bool success = false;
  const device::Exchange result =
      connection_.Request(code, input, input_length, output, output_size, &success, returned);
  // An answer may itself be a refusal, so both the exchange and the device's own verdict must be
  // good.
  return result == device::Exchange::kAnswered && success;
}

bool CoreDevice::Connected() const {
  std::lock_guard guard(lock_);
  return connection_.IsOpen();
}

}  // namespace kestrel::vexlog
