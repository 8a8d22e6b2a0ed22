// A fresh root, an in-process core with the stand-in firewall engine loaded
// as "IPGATE", and the packet filter attached from the linked library with
// an export table whose ordinals 14 and 15 answer as the test chooses.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "coredriver/filter_results.h"
#include "coredriver/kernel_exports.h"
#include "ndis/sim_adapter.h"
#include "testsupport/temp_root.h"
#include "vexdrv/testing/core_harness.h"
#include "wiresift/driver_state.h"
#include "wiresift/testing/frames.h"
#include "wiresift/tests/test_gate.h"

namespace kestrel::wiresift::test {

using vexdrv::test::CoreHarness;
using vexdrv::test::DeviceAnswer;

inline constexpr std::uint32_t kUseHook = 0;
inline constexpr std::uint32_t kUseNdis = coredriver::kIpHookNotAvailable;

class WiresiftTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  CoreHarness& harness() { return *harness_; }
  TestGateState& gate() { return *gate_; }
  void WriteSwitch(const char* key, const char* name, std::uint32_t value);

  // DriverEntry, then the core's initialisation call; with `retry_wait`
  // between the setup thread's attempts.
  void Load(std::uint32_t hook_mode, kern::Timeout retry_wait = kern::Timeout(60'000));
  // Slot 18 and slot 1 of every registration, as the core's shutdown does.
  void Shutdown();
  // Waits (boundedly) until the interception is in `state`; true when it got there.
  bool WaitForInterception(std::uint32_t state);
  std::vector<GateCall> GateCalls() const;
  std::vector<std::uint32_t> EventIds() const;
  static int BeforeRetriesCalls();

 private:
  std::unique_ptr<kestrel::test::TempRoot> root_;
  std::unique_ptr<CoreHarness> harness_;
  void* gate_module_ = nullptr;
  TestGateState* gate_ = nullptr;
  coredriver::KernelExports exports_{};
  bool loaded_ = false;
};

// An Ethernet frame of an incoming TCP SYN to `port`, and other frames that
// the module tests pass through their simulated adapters.
Bytes SynFrame(std::uint16_t port);
Bytes SynAckFrame(std::uint16_t port);
Bytes UdpFrame(std::uint16_t port, std::size_t data = 4);
Bytes PingFrame();

}  // namespace kestrel::wiresift::test
