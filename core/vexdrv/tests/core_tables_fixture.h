// An active core without modules, with its log control block, on a fresh
// root, for the tests of the export and service tables.
#pragma once
#include <gtest/gtest.h>

#include "coredriver/kernel_exports.h"
#include "registry/registry.h"
#include "settings/settings.h"
#include "testsupport/temp_root.h"
#include "vexdrv/core_services.h"
#include "vexdrv/filter_core.h"
#include "vexdrv/log_control_block_host.h"

namespace kestrel::vexdrv::test {

class CoreTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core_.active());
    ASSERT_EQ(log_block_.Start(), err::kSuccess);
    // Machine settings under "Software\ZVN\VEX\Filters".
    using settings::ScopeMachine;
    ASSERT_TRUE(settings::SettingsWriteNumber(ScopeMachine, "Filters", "PAGESIFT", 0));
    ASSERT_TRUE(settings::SettingsWriteNumber(ScopeMachine, "Filters", "WIRESIFT", 0x1234));
    ASSERT_TRUE(settings::SettingsWriteString(ScopeMachine, "Filters", "Name", "sift"));
    const unsigned char flag = 1;
    ASSERT_TRUE(settings::SettingsWriteBinary(ScopeMachine, "Filters", "Flag", &flag, 1));
    ASSERT_TRUE(settings::SettingsEnsureKey(ScopeMachine, "Filters\\Alpha"));
    ASSERT_TRUE(settings::SettingsEnsureKey(ScopeMachine, "Filters\\AVeryLongSubkeyName"));
    // The same name in the user's hive must never be what a module reads.
    ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeUser, "Filters", "PAGESIFT", 7));
  }
  void TearDown() override { reg::CloseAllHives(); }

  const coredriver::KernelExports& exports_ = CoreExports();
  const coredriver::CoreServiceTable& services_ = CoreServices();
  kestrel::test::TempRoot root_;
  LogControlBlockHost log_block_;
  device::DeviceRouter router_;
  FilterCore core_{router_};
};

}  // namespace kestrel::vexdrv::test
