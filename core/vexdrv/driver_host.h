// The core daemon's working parts, without the process around them: the
// handler table of the control device (the place where filter modules add
// their device types), the daemon's own device, and the device server.
#pragma once
#include <cstdint>

#include "base/win32_errors.h"
#include "device/device_router.h"
#include "device/device_server.h"

namespace kestrel::vexdrv {

class DriverHost {
 public:
  DriverHost();
  ~DriverHost();
  DriverHost(const DriverHost&) = delete;
  DriverHost& operator=(const DriverHost&) = delete;

  // Fills a fresh root with its defaults and serves "\\.\Vexdrv" on the
  // current root (which must exist). kRegistryIoFailed when the defaults
  // cannot be written, else the device server's result.
  err::Status Start();
  void Stop();

  device::DeviceRouter& router() { return router_; }

 private:
  device::DeviceRouter router_;
  device::DeviceServer server_{router_};
  std::uint64_t closed_watch_ = 0;
};

}  // namespace kestrel::vexdrv
