// Loading, refusing, routing and shutting down filter modules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/root.h"
#include "device/device_name.h"
#include "device/device_server.h"
#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "kernel/pool.h"
#include "settings/settings.h"
#include "coredriver/filter_results.h"
#include "vexdrv/core_services.h"
#include "vexdrv/module_file.h"
#include "vexdrv/tests/module_fixture.h"

namespace kestrel::vexdrv::test {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, so a missing marker and an empty one look the
// same to the callers.
std::string Contents(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path TestModuleFile() { return TestModuleFolder() / (std::string(kTestModuleName) + kModuleSuffix); }

using ModuleHostTest = ModuleTest;

// The fixture has already loaded the module, so one registration is the starting point here. A
// second load under the same name is refused and leaves the first in place: the version code is
// still answered afterwards. The set-mode code normally carries a 32-bit mode as input; sent
// without one, it makes the slot fail.
TEST_F(ModuleHostTest, ModuleRegistersItsDescriptorThroughItsInitCallback) {
  const auto registrations = harness_.core().Registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0]->filter_name, kTestFilterName);
  EXPECT_EQ(registrations[0]->device_type, kTestDeviceType);
  EXPECT_EQ(registrations[0]->values, (std::array<std::uint32_t, 4>{2, 1, 2, 0}));
  EXPECT_EQ(harness_.modules().ModuleNames(), std::vector<std::string>{kTestModuleName});
  EXPECT_EQ(harness_.LoadModule(TestModuleFolder(), kTestModuleName), err::kAlreadyExists);

  // Codes of its device type reach slot 11; other types find no handler.
  const DeviceAnswer version = harness_.Control(kCodeVersion, {}, 8);
  EXPECT_TRUE(version.success);
  EXPECT_EQ(version.returned, 8u);
  EXPECT_EQ(std::string(version.output.begin(), version.output.end()), "testsift");
  EXPECT_FALSE(harness_.Control(driver::kCodeHttpVersion, {}, 8).success);
  // A failure of the slot is a failed request.
  EXPECT_FALSE(harness_.Control(kCodeSetMode).success);
}

TEST_F(ModuleHostTest, UnloadClosesConnectionsThenCallsStopAndShutdown) {
  // The baseline is taken after the module is loaded and before the connection opens, so the
  // difference of one block belongs to the connection alone. Unloading has to bring the count back
  // to this value.
  const auto live_before = kern::PoolStats().live_blocks;
  const auto id = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.1");
  EXPECT_EQ(kern::PoolStats().live_blocks, live_before + 1);  // the module's state of the connection
  harness_.UnloadModules();
  EXPECT_EQ(kern::PoolStats().live_blocks, live_before);
  EXPECT_EQ(harness_.LentBlocks(id), 0u);
  EXPECT_EQ(Contents(root_.path() / kShutdownMarker), "stop\nshutdown\n");
  EXPECT_TRUE(harness_.core().Registrations().empty());
  EXPECT_FALSE(harness_.Control(kCodeVersion, {}, 8).success);
  EXPECT_TRUE(harness_.modules().ModuleNames().empty());
}

// Sends the request through the device socket instead of calling the harness, with the same router
// behind it.
TEST_F(ModuleHostTest, DeviceControlArrivesThroughTheControlDevice) {
  device::DeviceServer server(harness_.router());
  ASSERT_EQ(server.Start(device::DeviceSocketPath(driver::kDeviceName)), err::kSuccess);
  char output[8] = {};
  std::uint32_t returned = 0;
  EXPECT_TRUE(driver::DriverRequest(kCodeVersion, nullptr, 0, output, sizeof(output), &returned));
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(std::string(output, sizeof(output)), "testsift");
  harness_.UnloadModules();
  // The server is still running at this point, so the request fails for want of a handler and not
  // because the device is gone.
  EXPECT_FALSE(driver::DriverRequest(kCodeVersion, nullptr, 0, output, sizeof(output), &returned));
  driver::DriverClose();
  server.Stop();
}

// A module linked into the program: answers its version, registers 0x850A.
namespace linked {
const coredriver::CoreServiceTable* g_services = nullptr;
// Ignores the code and both buffers, so a request of its device type that gets here succeeds with
// 42, a count the test can recognise.
std::uint32_t Control(coredriver::FilterRegistration, std::uint32_t, const void*, std::uint32_t, void*,
                      std::uint32_t, std::uint32_t* returned) {
  *returned = 42;
  return coredriver::kStatusSuccess;
}
// Value initialisation leaves the slots that aren't set here empty. The descriptor is registered
// by address, and as a namespace constant it outlives the registration.
const coredriver::FilterDescriptor kDescriptor = [] {
  coredriver::FilterDescriptor d{};
  d.size = coredriver::kFilterDescriptorSize;
  d.device_control = Control;
  return d;
}();
// Runs after the entry has succeeded, not while the entry registers it. The device type is the
// upper half of a control code: 0x850A2003 >> 16 is 0x850A, which is how the code used below finds
// Control.
std::uint32_t Init(coredriver::RegistrationCookie cookie, const coredriver::CoreServiceTable* services) {
  g_services = services;
  services->register_filter(cookie, 0x850A, 4, 0, 0, 0, &kDescriptor);
  return 0;
}
std::uint32_t Entry(const coredriver::KernelExports* exports) {
  return exports->Get<coredriver::kOrdinalRegisterDriver>()("LINKED", Init);
}
// Registers its callback first and fails afterwards, to show that a registered Init is dropped
// when the entry doesn't return success.
std::uint32_t FailingEntry(const coredriver::KernelExports* exports) {
  exports->Get<coredriver::kOrdinalRegisterDriver>()("NEVER", Init);
  return coredriver::kStatusUnsuccessful;
}
}  // namespace linked

TEST_F(ModuleHostTest, LinkedModulesRunTheSamePath) {
  // The entry's unsuccessful status comes back from Attach as a general failure. The one
  // registration counted next is the test module's own, from the fixture.
  EXPECT_EQ(harness_.modules().Attach("never", linked::FailingEntry), err::kGenFailure);
  EXPECT_EQ(harness_.core().Registrations().size(), 1u);  // its init callback never ran
  ASSERT_EQ(harness_.modules().Attach("linked", linked::Entry), err::kSuccess);
  EXPECT_EQ(harness_.core().Registrations().size(), 2u);
  EXPECT_EQ(harness_.Control(0x850A2003).returned, 42u);
  // Both modules can be obtained by name; shutdown goes newest first.
  EXPECT_NE(CoreExports().Get<coredriver::kOrdinalObtainModule>()("LINKED"), nullptr);
  // The linked module fills in no slot but device_control, so unloading must cope with the empty
  // ones, and both marker lines come from the test module.
  harness_.UnloadModules();
  EXPECT_FALSE(harness_.Control(0x850A2003).success);
  EXPECT_EQ(Contents(root_.path() / kShutdownMarker), "stop\nshutdown\n");
}

TEST(ModuleEnableFlag, FilterSettingZeroKeepsTheModuleIdle) {
  kestrel::test::TempRoot root;
  // Written before the module is loaded, under the filter's name and not the module's. Loading
  // still succeeds; what is missing is the registration, and with it the routing of codes and the
  // filtering of connections.
  ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, "Filters", kTestFilterName, 0));
  {
    // The inner block destroys the harness before the hives are closed.
    CoreHarness harness;
    ASSERT_EQ(harness.LoadModule(TestModuleFolder(), kTestModuleName), err::kSuccess);
    EXPECT_TRUE(harness.core().Registrations().empty());
    EXPECT_FALSE(harness.Control(kCodeVersion, {}, 8).success);
    const auto id = harness.OpenConnection(80, "/usr/bin/browser", "10.0.0.1");
    EXPECT_FALSE(harness.Filtered(id));
  }
  reg::CloseAllHives();
}

TEST(ModuleFiles, UnsafeOrUnfitFilesAreRefused) {
  kestrel::test::TempRoot root;
  CoreHarness harness;
  const fs::path folder = root.path() / "modules";
  fs::create_directories(folder);
  fs::copy_file(TestModuleFile(), folder / "open.so");
  fs::copy_file(TestModuleFile(), folder / "groupw.so");
  std::ofstream(folder / "junk.so") << "not a shared object";
  // The link's target is a loadable module, as its copy groupw shows below, so the refusal is for
  // the link itself.
  fs::create_symlink(TestModuleFile(), folder / "linked.so");
  fs::copy_file(TestModuleFile(), folder / "libsift.so");
  // The modes are set with chmod so that they don't depend on the umask. 0646 has the write bit
  // for others, 0664 only the one for the group. The junk file gets a harmless 0644, which leaves
  // its contents as the reason for its refusal.
  chmod((folder / "open.so").c_str(), 0646);
  chmod((folder / "groupw.so").c_str(), 0664);
  chmod((folder / "junk.so").c_str(), 0644);

  struct Case {
    const char* name;
    err::Status status;
  };
  const Case cases[] = {
      {"open", err::kAccessDenied},     // writable by others
      {"linked", err::kAccessDenied},   // a symbolic link
      {"missing", err::kFileNotFound},
      {"libsift", err::kInvalidName},   // a library, not a module
      {"Upper", err::kInvalidName},
      {"junk", err::kBadFormat},
  };
  // Upper has no file either, yet it gives an invalid name where missing gives file not found: the
  // name is judged before the file is looked for.
  for (const Case& c : cases) EXPECT_EQ(harness.LoadModule(folder, c.name), c.status) << c.name;
  EXPECT_TRUE(harness.core().Registrations().empty());

  // Group-writable is the owner's business: loaded.
  EXPECT_EQ(harness.LoadModule(folder, "groupw"), err::kSuccess);
  EXPECT_EQ(harness.core().Registrations().size(), 1u);
  // The listing goes by file name alone, in sorted order. It includes junk, linked and open, which
  // loading refuses, and leaves out libsift for its name.
  EXPECT_EQ(ModuleNamesIn(folder), (std::vector<std::string>{"groupw", "junk", "linked", "open"}));
  harness.UnloadModules();
  reg::CloseAllHives();
}

TEST(ModuleFiles, OnlyRootOrTheCoresOwnUserMayOwnAModule) {
  struct Case {
    mode_t mode;
    uid_t owner;
    bool accepted;
  };
  constexpr uid_t kCore = 1000;
  const Case cases[] = {
      {S_IFREG | 0644, 0, true},      {S_IFREG | 0755, kCore, true},  {S_IFREG | 0664, kCore, true},
      {S_IFREG | 0644, 1001, false},  {S_IFREG | 0646, 0, false},     {S_IFREG | 0777, kCore, false},
      {S_IFDIR | 0755, 0, false},     {S_IFLNK | 0777, 0, false},
  };
  for (const Case& c : cases) {
    // The stat record is filled by hand, so other owners and file types can be tried without the
    // rights to create such files. With the core as user 1000, owner 1001 is refused although its
    // mode 0644 is fine, and owner 0 doesn't save a file with mode 0646.
    struct stat file {};
    file.st_mode = c.mode;
    file.st_uid = c.owner;
    EXPECT_EQ(ModuleFileAcceptable(file, kCore), c.accepted) << std::oct << c.mode << " uid " << std::dec << c.owner;
  }
}

}  // namespace
}  // namespace kestrel::vexdrv::test
