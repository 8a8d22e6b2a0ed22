/*
 * Puts the core device and the close watch into the router when built, and serves the device
 * socket from Start to Stop.
 */
#include "vexdrv/driver_host.h"

#include "device/device_name.h"
#include "driverchannel/control_codes.h"
#include "vexdrv/core_device.h"
#include "vexdrv/log_control_block_host.h"
#include "vexdrv/root_defaults.h"

namespace kestrel::vexdrv {

DriverHost::DriverHost() {
  router_.Register(driver::kDeviceCore, CoreDeviceControl, CoreOpenCodes());
  closed_watch_ = router_.WatchClosed(LogBlockClientClosed);
}

DriverHost::~DriverHost() { router_.UnwatchClosed(closed_watch_); }

err::Status DriverHost::Start() {
  // The defaults come first, so that no client is served on a root that lacks them.
  if (!FillRootDefaults()) return err::kRegistryIoFailed;
  return server_.Start(device::DeviceSocketPath(driver::kDeviceName));
}

void DriverHost::Stop() { server_.Stop(); }

}  // namespace kestrel::vexdrv
