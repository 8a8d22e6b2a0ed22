// Packets through intercepted NDIS bindings of simulated adapters: the
// receive, transfer-data, receive-packet, send and send-packets paths, the
// byte counters and the conditions under which packets are classified.
#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "driverchannel/control_codes.h"
#include "wiresift/tests/wiresift_fixture.h"

namespace kestrel::wiresift::test {
namespace {

using ndis::sim::AdapterOptions;
using ndis::sim::SimAdapter;
using ndis::sim::SimProtocol;

// Holds one simulated adapter with the IP protocol bound to it. Start binds before it loads the
// driver, because only bindings that exist at the attach get a record and are classified.
class NdisPathTest : public WiresiftTest {
 protected:
  // An adapter with the IP protocol bound, then the filter attached.
  void Start(AdapterOptions options = {}) {
    adapter_ = std::make_unique<SimAdapter>("eth0", options);
    ip_ = std::make_unique<SimProtocol>("TCPIP");
    ASSERT_EQ(ip_->Bind("eth0"), ndis::kStatusSuccess);
    Load(kUseNdis);
    ASSERT_TRUE(WaitForInterception(kInterceptActive));
  }
  void TearDown() override {
    // The driver is taken down first, while the adapter and the protocol it is attached to still
    // exist; then the protocol goes before the adapter it is bound to.
    WiresiftTest::TearDown();
    ip_.reset();
    adapter_.reset();
  }
  // Returns the bytes sent, then the bytes received, in the order of the two words of the answer.
  std::pair<std::uint32_t, std::uint32_t> Counters() {
    const DeviceAnswer a = harness().Control(driver::kCodePacketByteCounters, {}, 8);
    EXPECT_EQ(a.returned, 8u);
    std::uint32_t words[2] = {};
    std::memcpy(words, a.output.data(), sizeof(words));
    return {words[0], words[1]};
  }

  std::unique_ptr<SimAdapter> adapter_;
  std::unique_ptr<SimProtocol> ip_;
};

TEST_F(NdisPathTest, AttachReportsFilteringOnWithTheSwitchesThatAreSet) {
  WriteSwitch("FirewallState", "BlockIPFragments", 1);
  WriteSwitch("FirewallState", "BlockIGMP", 1);
  Start();
  EXPECT_EQ(EventIds(), (std::vector<std::uint32_t>{1201, 1202, 1204}));
  EXPECT_EQ(harness().Events()[0].head.log_id, 1);
  EXPECT_EQ(harness().Events()[0].head.source_id, 2);
  EXPECT_EQ(harness().Events()[0].head.event_type, 4);
}

TEST_F(NdisPathTest, IncomingSynIsAskedAndDroppedSynAckPassesUnasked) {
  Start();
  gate().tcp_result = fwfilter::kFilterBlockedByRule;
  // The drop reaches the adapter as a status of not accepted, and the protocol never sees the
  // frame.
  EXPECT_EQ(adapter_->IndicateReceive(SynFrame(12345), 1500)[0], ndis::kStatusNotAccepted);
  adapter_->IndicateReceive(SynAckFrame(12345), 1500);
  ASSERT_EQ(ip_->Received().size(), 1u);
  EXPECT_EQ(ip_->Received()[0], SynAckFrame(12345));
  const auto calls = GateCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].protocol, 'T');
  EXPECT_EQ(calls[0].direction, 2u);
  EXPECT_EQ(calls[0].first, 12345u);
  EXPECT_EQ(calls[0].destination, HostOrder("10.0.0.2"));
  EXPECT_EQ(calls[0].second, 40000u);
  EXPECT_EQ(calls[0].source, HostOrder("192.168.1.20"));
  EXPECT_EQ(calls[0].tag, fwfilter::kCallerTag);
}

// Whether the adapter completes the transfer at once or only on CompletePendingTransfers, what the
// engine answers, and whether the protocol should then get the frame.
struct PartialCase {
  const char* name;
  bool pending;
  std::uint32_t udp_result;
  bool delivered;
};

void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.name; }

class PartialReceiveTest : public NdisPathTest, public ::testing::WithParamInterface<PartialCase> {};

// A frame longer than its look-ahead is completed in the filter's own
// packet, classified whole and indicated whole when it passes.
TEST_P(PartialReceiveTest, ShortLookaheadFramesAreClassifiedWhole) {
  const PartialCase& c = GetParam();
  Start(AdapterOptions{}.Pending(c.pending));
  gate().udp_result = c.udp_result;
  const Bytes frame = UdpFrame(53, 900);
  adapter_->IndicateReceive(frame, 64);
  if (c.pending) {
    // Nothing may reach the protocol yet: the verdict needs the whole frame, which is there only
    // after the transfer completes.
    EXPECT_TRUE(ip_->Received().empty());
    EXPECT_EQ(adapter_->CompletePendingTransfers(), 1u);
  }
  // Exactly one question per frame, not one for the look-ahead and another for the completed
  // packet.
  EXPECT_EQ(GateCalls().size(), 1u);
  if (c.delivered) {
    ASSERT_EQ(ip_->Received().size(), 1u);
    EXPECT_EQ(ip_->Received()[0], frame);
  } else {
    EXPECT_TRUE(ip_->Received().empty());
  }
  // Every own packet and buffer went back: a full round more still works.
  gate().udp_result = fwfilter::kFilterPass;
  // In the pending cases all 20 transfers are outstanding together, so packets or buffers not
  // returned after the first frame could leave too few for this round.
  for (int i = 0; i < 20; ++i) adapter_->IndicateReceive(frame, 64);
  adapter_->CompletePendingTransfers();
  // The 20 passed frames, plus the first one in the cases where it was delivered.
  EXPECT_EQ(ip_->Received().size(), (c.delivered ? 21u : 20u));
}

INSTANTIATE_TEST_SUITE_P(Transfers, PartialReceiveTest,
                         ::testing::Values(PartialCase{"AtOncePassed", false, 101, true},
                                           PartialCase{"AtOnceDropped", false, 102, false},
                                           PartialCase{"PendingPassed", true, 101, true},
                                           PartialCase{"PendingDropped", true, 201, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Detaching waits for a transfer in flight: it still completes (through the
// filter's own binding) and the frame reaches the protocol whole.
TEST_F(NdisPathTest, DetachWaitsForATransferInFlight) {
  Start(AdapterOptions{}.Pending());
  const Bytes frame = UdpFrame(53, 900);
  adapter_->IndicateReceive(frame, 64);
  // Shutdown blocks until the transfer completes, so it needs its own thread; the completion comes
  // from this one.
  std::thread stopping([&] { Shutdown(); });
  // Polls for at most about two seconds until the binding records are gone. By then the detach has
  // begun, and the checks below see it waiting for the transfer.
  for (int i = 0; i < 1000 && Driver().bindings.Count() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(adapter_->Bindings(), 2u);  // the own binding stays open while the transfer runs
  EXPECT_EQ(adapter_->CompletePendingTransfers(), 1u);
  stopping.join();
  // Only the protocol's own binding is left.
  EXPECT_EQ(adapter_->Bindings(), 1u);
  ASSERT_EQ(ip_->Received().size(), 1u);
  EXPECT_EQ(ip_->Received()[0], frame);
}

TEST_F(NdisPathTest, ProtocolsOwnTransfersStillCompleteToIt) {
  Start(AdapterOptions{}.Pending());
  gate().enabled = 0;  // nothing classified: the protocol transfers the rest itself
  const Bytes frame = UdpFrame(53, 900);
  adapter_->IndicateReceive(frame, 64);
  // The one pending transfer is the protocol's own. Its completion still has to pass through the
  // intercepted binding and reach the protocol.
  EXPECT_EQ(adapter_->CompletePendingTransfers(), 1u);
  ASSERT_EQ(ip_->Received().size(), 1u);
  EXPECT_EQ(ip_->Received()[0], frame);
  EXPECT_TRUE(GateCalls().empty());
}

TEST_F(NdisPathTest, OutgoingPingIsAskedWithDirection1AndDroppedUnsent) {
  WriteSwitch("FirewallState", "IcmpFilterEnabled", 1);
  Start();
  gate().icmp_result = fwfilter::kFilterBlockedByRule;
  // The dropped ping is answered with success, so the protocol cannot tell it from a sent one;
  // only the adapter's list of sent frames shows the difference.
  EXPECT_EQ(ip_->Send(0, PingFrame()), ndis::kStatusSuccess);
  EXPECT_EQ(ip_->Send(0, SynFrame(80)), ndis::kStatusSuccess);
  ASSERT_EQ(adapter_->Sent().size(), 1u);
  EXPECT_EQ(adapter_->Sent()[0], SynFrame(80));
  const auto calls = GateCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].protocol, 'I');
  EXPECT_EQ(calls[0].direction, 1u);
  EXPECT_EQ(calls[0].second, 8u);
  // The dropped ping is counted as sent, since bytes are counted whatever the verdict.
  EXPECT_EQ(Counters().first, PingFrame().size() + SynFrame(80).size());
}

// The lower level classifies only until the binding level has seen an IP packet.
TEST_F(NdisPathTest, SendPacketsClassifiesUntilTheBindingLevelTakesOver) {
  WriteSwitch("FirewallState", "IcmpFilterEnabled", 1);
  Start(AdapterOptions{}.WithPackets());
  gate().icmp_result = fwfilter::kFilterBlockedByRule;
  // The lower level asks about the ping and drops it. The SYN goes out unasked, as outgoing TCP
  // does, so one frame is sent and one call recorded.
  ip_->SendPackets(0, {PingFrame(), SynFrame(80)});
  EXPECT_EQ(adapter_->Sent().size(), 1u);
  EXPECT_EQ(ip_->SendsCompleted(), 2u);  // the dropped one completes too
  EXPECT_EQ(GateCalls().size(), 1u);
  // This send passes the binding level with an IP packet and so ends classification at the lower
  // level. The next ping goes out unasked despite the blocking answer, which makes three frames
  // sent in all and still one call.
  ip_->Send(0, SynFrame(81));
  ip_->SendPackets(0, {PingFrame()});
  EXPECT_EQ(GateCalls().size(), 1u);
  EXPECT_EQ(adapter_->Sent().size(), 3u);
}

TEST_F(NdisPathTest, ReceivePacketPathDropsBlockedPackets) {
  Start(AdapterOptions{}.WithPackets());
  gate().tcp_result = fwfilter::kFilterBlockedImplicit;
  adapter_->IndicatePacket(SynFrame(12345));
  adapter_->IndicatePacket(UdpFrame(53));
  ASSERT_EQ(ip_->Received().size(), 1u);
  EXPECT_EQ(ip_->Received()[0], UdpFrame(53));
  // The blocked SYN is in the received total although the protocol never got it.
  EXPECT_EQ(Counters().second, SynFrame(12345).size() + UdpFrame(53).size());
}

// Values for the two conditions of classification, the engine being up and the firewall being
// enabled. Each row clears one and leaves the other set, so either alone must be enough to turn
// classification off.
struct ConditionCase {
  const char* name;
  std::uint32_t up;
  std::uint32_t enabled;
};

void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.name; }

class ConditionTest : public NdisPathTest, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(ConditionTest, EngineDownOrFirewallOffPassesEverythingAndCountsBytes) {
  Start();
  gate().up = GetParam().up;
  gate().enabled = GetParam().enabled;
  // A blocking answer, so the incoming SYN would be dropped if it were still classified.
  gate().tcp_result = fwfilter::kFilterBlockedByRule;
  adapter_->IndicateReceive(SynFrame(12345), 1500);
  ip_->Send(0, SynFrame(80));
  EXPECT_EQ(ip_->Received().size(), 1u);
  EXPECT_EQ(adapter_->Sent().size(), 1u);
  EXPECT_TRUE(GateCalls().empty());
  EXPECT_EQ(Counters(), std::make_pair(std::uint32_t(SynFrame(80).size()), std::uint32_t(SynFrame(12345).size())));
}

INSTANTIATE_TEST_SUITE_P(Switches, ConditionTest,
                         ::testing::Values(ConditionCase{"EngineDown", 0, 1}, ConditionCase{"FirewallOff", 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A binding made while the protocol is intercepted has no record: its
// frames pass unclassified, and detaching gives it the protocol's own entry
// points back.
TEST_F(NdisPathTest, LaterBindingPassesUnclassifiedAndIsRestored) {
  Start();
  SimAdapter late("eth1", {});
  ASSERT_EQ(ip_->Bind("eth1"), ndis::kStatusSuccess);
  gate().tcp_result = fwfilter::kFilterBlockedByRule;
  late.IndicateReceive(SynFrame(12345), 1500);
  EXPECT_EQ(ip_->Received().size(), 1u);
  EXPECT_TRUE(GateCalls().empty());
  Shutdown();
  // With the filter detached the frame must still arrive, which shows that this binding did not
  // keep an entry point of the filter.
  late.IndicateReceive(SynFrame(12345), 1500);
  EXPECT_EQ(ip_->Received().size(), 2u);
  // The late adapter is a local and is destroyed at the end of this test, before TearDown releases
  // the protocol, so the binding to it must be closed here.
  ip_->UnbindAll();
}

TEST_F(NdisPathTest, ByteCountersWrapAndReset) {
  Start();
  // Sixteen below the 32-bit wrap, so any longer frame carries the counter past zero: 50 bytes,
  // for example, would leave 34.
  Driver().bytes_received = 0xFFFFFFF0u;
  adapter_->IndicateReceive(UdpFrame(53), 1500);
  EXPECT_EQ(Counters().second, static_cast<std::uint32_t>(0xFFFFFFF0u + UdpFrame(53).size()));
  EXPECT_TRUE(harness().Control(driver::kCodePacketResetCounters).success);
  EXPECT_EQ(Counters(), std::make_pair(0u, 0u));
}

}  // namespace
}  // namespace kestrel::wiresift::test
