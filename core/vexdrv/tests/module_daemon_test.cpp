// vexdrv with a module folder: loads the modules, routes their codes, and
// runs their stop and shutdown slots when it is stopped.
#include <gtest/gtest.h>
#include <signal.h>


#include "driverchannel/driver_channel.h"
#include "registry/registry.h"
#include "testsupport/file_text.h"
#include "testsupport/temp_root.h"
#include "vexdrv/testing/core_harness.h"
#include "vexdrv/tests/daemon_process.h"
#include "vexdrv/tests/module/test_module_codes.h"

namespace kestrel::vexdrv::test {
namespace {

TEST(ModuleDaemon, LoadsRoutesAndShutsDownItsModules) {
  kestrel::test::TempRoot root;
  // The driver calls take no handle, so the channel belongs to the whole process. Closing it first
  // keeps this test from talking over a connection left open by an earlier one.
  driver::DriverClose();
  DaemonProcess daemon;
  ASSERT_TRUE(daemon.Start(root.path(), {"--modules", TestModuleFolder().string()}));
  EXPECT_EQ(driver::DriverFiltersPresent(), 1u);
  char version[8] = {};
  std::uint32_t returned = 0;
  EXPECT_TRUE(driver::DriverRequest(kCodeVersion, nullptr, 0, version, sizeof(version), &returned));
  // The answer is eight characters with no closing zero and fills the buffer, so the string's
  // length has to come from returned.
  EXPECT_EQ(std::string(version, returned), "testsift");
  driver::DriverClose();
  // Still empty while the daemon runs, which ties the two lines read after Stop to the shutdown
  // and not to loading or closing the channel.
  EXPECT_EQ(kestrel::test::FileText(root.path() / kShutdownMarker), "");
  EXPECT_EQ(daemon.Stop(SIGTERM), 0);
  EXPECT_EQ(kestrel::test::FileText(root.path() / kShutdownMarker), "stop\nshutdown\n");
  reg::CloseAllHives();
}

TEST(ModuleDaemon, AnEmptyModuleFolderServesWithoutFilters) {
  kestrel::test::TempRoot root;
  driver::DriverClose();
  DaemonProcess daemon;
  // The root doubles as the module folder, since it exists but holds no module.
  ASSERT_TRUE(daemon.Start(root.path(), {"--modules", root.path().string()}));
  EXPECT_EQ(driver::DriverFiltersPresent(), 0u);
  std::uint32_t returned = 0;
  char version[8];
  EXPECT_FALSE(driver::DriverRequest(kCodeVersion, nullptr, 0, version, sizeof(version), &returned));
  driver::DriverClose();
  EXPECT_EQ(daemon.Stop(SIGTERM), 0);
  reg::CloseAllHives();
}

}  // namespace
}  // namespace kestrel::vexdrv::test
