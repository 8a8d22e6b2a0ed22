// A fresh root with an in-process core that has loaded the test module.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "registry/registry.h"
#include "testsupport/temp_root.h"
#include "vexdrv/testing/core_harness.h"
#include "vexdrv/tests/module/test_module_codes.h"

namespace kestrel::vexdrv::test {

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(harness_.LoadModule(TestModuleFolder(), kTestModuleName), err::kSuccess); }
  void TearDown() override { reg::CloseAllHives(); }

  void SetMode(ReceiveMode mode) {
    ASSERT_TRUE(harness_.ControlWord(kCodeSetMode, static_cast<std::uint32_t>(mode)).success);
  }
  void Code(std::uint32_t code) { ASSERT_TRUE(harness_.Control(code).success); }

  // Blocks seen by the module, connections it holds state for.
  std::pair<std::uint32_t, std::uint32_t> Counters() {
    const DeviceAnswer a = harness_.Control(kCodeCounters, {}, 8);
    std::uint32_t words[2] = {};
    if (a.success && a.returned == 8) std::memcpy(words, a.output.data(), sizeof(words));
    return {words[0], words[1]};
  }

  kestrel::test::TempRoot root_;
  CoreHarness harness_;
};

}  // namespace kestrel::vexdrv::test
