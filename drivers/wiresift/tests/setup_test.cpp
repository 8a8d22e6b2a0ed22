// The setup thread: retries while no IP protocol is registered, the call
// before the retries, stop during a wait, and attaching with the pool failing.
#include <chrono>
#include <thread>

#include "kernel/pool.h"
#include "wiresift/interception.h"
#include "wiresift/tests/wiresift_fixture.h"

namespace kestrel::wiresift::test {
namespace {

using SetupTest = WiresiftTest;

TEST_F(SetupTest, LateIpProtocolIsInterceptedOnARetry) {
  ndis::sim::SimAdapter adapter("eth0", {});
  Load(kUseNdis, kern::Timeout(20));
  // No protocol yet: the first attempt failed, and the retries began.
  for (int i = 0; i < 1000 && BeforeRetriesCalls() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(BeforeRetriesCalls(), 1);
  ndis::sim::SimProtocol ip("TCPIP");
  ASSERT_EQ(ip.Bind("eth0"), ndis::kStatusSuccess);
  ASSERT_TRUE(WaitForInterception(kInterceptActive));
  EXPECT_EQ(BeforeRetriesCalls(), 1);
  gate().tcp_result = fwfilter::kFilterBlockedByRule;
  adapter.IndicateReceive(SynFrame(12345), 1500);
  EXPECT_TRUE(ip.Received().empty());
  Shutdown();
}

TEST_F(SetupTest, DialUpCarrierAndTheFirstIntermediateDriverAreIntercepted) {
  ndis::sim::SimAdapter lan("eth0", {});
  ndis::sim::SimAdapter wan("wan0", ndis::sim::AdapterOptions{}.OfMedium(ndis::Medium::kWan));
  ndis::sim::SimProtocol tcpip("TCPIP");
  ndis::sim::SimProtocol between("ndisvpnt");
  ndis::sim::SimProtocol dial_up("RASARP");
  ASSERT_EQ(tcpip.Bind("eth0"), ndis::kStatusSuccess);
  ASSERT_EQ(between.Bind("eth0"), ndis::kStatusSuccess);
  ASSERT_EQ(dial_up.Bind("wan0"), ndis::kStatusSuccess);
  Load(kUseNdis);
  ASSERT_TRUE(WaitForInterception(kInterceptActive));
  EXPECT_EQ(Driver().bindings.Count(), 2u);
  gate().tcp_result = fwfilter::kFilterBlockedByRule;
  lan.IndicateReceive(SynFrame(12345), 1500);
  wan.IndicateReceive(SynFrame(12345), 1500);
  EXPECT_EQ(tcpip.Received().size(), 1u);  // not intercepted: the driver in between was found first
  EXPECT_TRUE(between.Received().empty());
  EXPECT_TRUE(dial_up.Received().empty());
  EXPECT_EQ(GateCalls().size(), 2u);
  Shutdown();
}

TEST_F(SetupTest, StopDuringTheWaitEndsTheThreadWithNothingReplaced) {
  Load(kUseNdis);  // 60-second waits: only the stop event can end this one
  for (int i = 0; i < 1000 && BeforeRetriesCalls() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Shutdown();
  EXPECT_EQ(Driver().interception.load(), kInterceptIdle);
  EXPECT_EQ(Driver().bindings.Count(), 0u);
  EXPECT_EQ(ndis::FindProtocol("WIRESIFT"), nullptr);
}

// Each allocation of an attach fails in turn: the attach reports the
// shortage, undoes what it did and leaks nothing; then it succeeds.
TEST_F(SetupTest, EveryAllocationFailureWhileAttachingIsUndone) {
  Load(kUseNdis);
  for (int i = 0; i < 1000 && BeforeRetriesCalls() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ndis::sim::SimAdapter adapter("eth0", {});
  ndis::sim::SimProtocol ip("TCPIP");
  ASSERT_EQ(ip.Bind("eth0"), ndis::kStatusSuccess);
  const ndis::ReceiveHandler original = ip.block()->opens->receive.load();
  std::uint32_t status = 0;
  int failures = 0;
  for (std::uint64_t n = 1; n < 20; ++n) {
    const auto live = kern::PoolStats().live_blocks;
    kern::FailNthAllocation(n);
    status = Attach();
    kern::ClearAllocationFaults();
    if (status == coredriver::kStatusSuccess) break;
    ++failures;
    EXPECT_EQ(status, ndis::kStatusResources);
    EXPECT_EQ(ip.block()->opens->receive.load(), original);
    EXPECT_EQ(adapter.Bindings(), 1u);
    EXPECT_EQ(Driver().interception.load(), kInterceptIdle);
    EXPECT_LE(kern::PoolStats().live_blocks, live + 1);  // at most the record kept by the look-aside list
  }
  EXPECT_EQ(status, coredriver::kStatusSuccess);
  EXPECT_GE(failures, 2);  // the record, then its packets (a kept record needs no pool call)
  EXPECT_NE(ip.block()->opens->receive.load(), original);
  Shutdown();
  EXPECT_EQ(ip.block()->opens->receive.load(), original);
}

}  // namespace
}  // namespace kestrel::wiresift::test
