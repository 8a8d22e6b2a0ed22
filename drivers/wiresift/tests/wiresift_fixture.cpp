#include "wiresift/tests/wiresift_fixture.h"

#include <dlfcn.h>

#include <chrono>
#include <thread>

#include "kernel/pool.h"
#include "registry/registry.h"
#include "settings/settings.h"
#include "vexdrv/core_services.h"
#include "wiresift/driver_entry.h"

namespace kestrel::wiresift::test {

namespace {

std::atomic<std::uint32_t> g_hook_mode{kUseNdis};
std::atomic<int> g_before_retries{0};

std::uint32_t HookMode() { return g_hook_mode; }
std::uint32_t BeforeRetries() {
  ++g_before_retries;
  return coredriver::kStatusSuccess;
}

}  // namespace

void WiresiftTest::SetUp() {
  kern::ClearAllocationFaults();
  g_before_retries = 0;
  root_ = std::make_unique<kestrel::test::TempRoot>();
  harness_ = std::make_unique<CoreHarness>();
  gate_module_ = dlopen(KESTREL_TEST_GATE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(gate_module_, nullptr) << dlerror();
  const auto state = reinterpret_cast<TestGateStateFn>(dlsym(gate_module_, kTestGateStateName));
  ASSERT_NE(state, nullptr);
  gate_ = state();
  // dlopen can return an image that is already loaded, with the counts of an earlier test still in
  // it.
  gate_->Reset();
  harness_->core().AddModule("IPGATE", gate_module_);
  // Starts from the core's real table, so all ordinals except the two set below keep their normal
  // behaviour.
  exports_ = vexdrv::CoreExports();
  exports_.Set<coredriver::kOrdinalIpHookMode>(HookMode);
  exports_.Set<coredriver::kOrdinalBeforeAttachRetries>(BeforeRetries);
}

// Runs even when SetUp stopped at a failed assertion, hence the null checks. The module is closed
// only after the harness is gone, and the hives are closed before their root directory is removed.
void WiresiftTest::TearDown() {
  Shutdown();
  if (harness_ && gate_module_) harness_->core().RemoveModule(gate_module_);
  harness_.reset();
  if (gate_module_) dlclose(gate_module_);
  reg::CloseAllHives();
  root_.reset();
  kern::ClearAllocationFaults();
}

void WiresiftTest::WriteSwitch(const char* key, const char* name, std::uint32_t value) {
  ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, key, name, value));
}

void WiresiftTest::Load(std::uint32_t hook_mode, kern::Timeout retry_wait) {
  g_hook_mode = hook_mode;
  ASSERT_EQ(DriverEntry(&exports_), coredriver::kStatusSuccess);
  // Set between the entry and the initialisation call, so that the chosen wait is in place before
  // filter initialisation begins.
  Driver().retry_wait = retry_wait;
  harness_->core().InitialiseFilters("wiresift");
  // Reached only if DriverEntry succeeded; after a failure Shutdown has nothing to do.
  loaded_ = true;
}

void WiresiftTest::Shutdown() {
  if (!loaded_) return;
  // Cleared first, so a test may call Shutdown itself and the call from TearDown then does
  // nothing.
  loaded_ = false;
  harness_->core().ShutdownFilters();
}

bool WiresiftTest::WaitForInterception(std::uint32_t state) {
  // Up to 1000 looks 5 ms apart, about five seconds, before the answer is false.
  for (int i = 0; i < 1000; ++i) {
    if (Driver().interception.load() == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::vector<GateCall> WiresiftTest::GateCalls() const {
  // The counter can pass the array's size: after 70 calls, 64 entries are returned.
  const int count = std::min(gate_->call_count.load(), TestGateState::kMaxCalls);
  return std::vector<GateCall>(gate_->calls, gate_->calls + count);
}

std::vector<std::uint32_t> WiresiftTest::EventIds() const {
  std::vector<std::uint32_t> ids;
  for (const auto& e : harness_->Events()) ids.push_back(e.head.message_id);
  return ids;
}

int WiresiftTest::BeforeRetriesCalls() { return g_before_retries; }

Bytes SynFrame(std::uint16_t port) { return Frame(Link::kEthernet2, Datagram(Ip{}, TcpSegment(40000, port, kTcpSyn))); }
Bytes SynAckFrame(std::uint16_t port) {
  return Frame(Link::kEthernet2, Datagram(Ip{}, TcpSegment(40000, port, kTcpSyn | kTcpAck)));
}
Bytes UdpFrame(std::uint16_t port, std::size_t data) {
  Ip ip;
  // 17 is the IP protocol number of UDP; the header must agree with the payload built below.
  ip.protocol = 17;
  return Frame(Link::kEthernet2, Datagram(ip, UdpDatagram(5000, port, data)));
}
Bytes PingFrame() {
  Ip ip;
  ip.protocol = 1;
  // ICMP type 8 with code 0 is an echo request.
  return Frame(Link::kEthernet2, Datagram(ip, IcmpMessage(8, 0)));
}

}  // namespace kestrel::wiresift::test
