#include "vexdrv/driver_host.h"

#include "device/device_name.h"
#include "driverchannel/control_codes.h"
#include "vexdrv/core_device.h"
#include "vexdrv/root_defaults.h"

namespace kestrel::vexdrv {

DriverHost::DriverHost() { router_.Register(driver::kDeviceCore, CoreDeviceControl, CoreOpenCodes()); }

err::Status DriverHost::Start() {
  if (!FillRootDefaults()) return err::kRegistryIoFailed;
  return server_.Start(device::DeviceSocketPath(driver::kDeviceName));
}

void DriverHost::Stop() { server_.Stop(); }

}  // namespace kestrel::vexdrv
