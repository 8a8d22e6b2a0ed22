// The IP firewall hook path: chosen when the core allows it, it leaves NDIS
// alone and classifies every datagram that the packet path delivers.
#include <cstring>

#include "driverchannel/control_codes.h"
#include "iphook/ip_hook.h"
#include "wiresift/tests/wiresift_fixture.h"

namespace kestrel::wiresift::test {
namespace {

using HookPathTest = WiresiftTest;

// Goes through the hook registry and not straight to HookRoutine, so the registration made by
// loading the driver is tested too.
iphook::Verdict Deliver(const Bytes& datagram, iphook::Direction direction) {
  return iphook::DeliverDatagram(iphook::Datagram{datagram.data(), datagram.size(), direction, 0});
}

// A second hook that serves only to probe whether the registration is taken.
iphook::Verdict Other(const iphook::Datagram&, void*) { return iphook::Verdict::kForward; }

TEST_F(HookPathTest, HookInUseTouchesNoNdisBinding) {
  WriteSwitch("FirewallState", "BlockIGMP", 1);
  ndis::sim::SimAdapter adapter("eth0", {});
  ndis::sim::SimProtocol ip("TCPIP");
  ASSERT_EQ(ip.Bind("eth0"), ndis::kStatusSuccess);
  // Kept to compare after loading: interception through NDIS would have replaced this handler.
  const ndis::ReceiveHandler original = ip.block()->opens->receive.load();
  Load(kUseHook);
  ASSERT_TRUE(WaitForInterception(kInterceptActive));
  EXPECT_TRUE(Driver().hook_in_use.load());
  // The refusal shows that the driver's own routine holds the registration.
  EXPECT_EQ(iphook::RegisterIpHook(Other, nullptr), err::kAlreadyExists);
  EXPECT_EQ(ndis::FindProtocol("WIRESIFT"), nullptr);
  EXPECT_EQ(ip.block()->opens->receive.load(), original);
  EXPECT_EQ(adapter.Bindings(), 1u);
  // 1204 comes from the IGMP switch set above; 1202 is absent because the fragment switch is off.
  EXPECT_EQ(EventIds(), (std::vector<std::uint32_t>{1201, 1204}));
  Shutdown();
  EXPECT_FALSE(Driver().hook_in_use.load());
  // Succeeds only once Shutdown has removed the driver's hook. The probe is unregistered right
  // away, or it would keep the hook taken for later tests.
  ASSERT_EQ(iphook::RegisterIpHook(Other, nullptr), err::kSuccess);
  EXPECT_EQ(iphook::UnregisterIpHook(Other), err::kSuccess);
}

TEST_F(HookPathTest, DatagramsAreClassifiedAndCountedByDirection) {
  WriteSwitch("FirewallState", "IcmpFilterEnabled", 1);
  Load(kUseHook);
  ASSERT_TRUE(WaitForInterception(kInterceptActive));
  gate().tcp_result = fwfilter::kFilterBlockedByRule;
  gate().icmp_result = fwfilter::kFilterBlockedByRule;
  Ip tcp;
  const Bytes syn = Datagram(tcp, TcpSegment(40000, 12345, kTcpSyn));
  const Bytes syn_ack = Datagram(tcp, TcpSegment(40000, 12345, kTcpSyn | kTcpAck));
  Ip icmp;
  icmp.protocol = 1;
  const Bytes ping = Datagram(icmp, IcmpMessage(8, 0));
  EXPECT_EQ(Deliver(syn, iphook::Direction::kReceive), iphook::Verdict::kDrop);
  EXPECT_EQ(Deliver(syn_ack, iphook::Direction::kReceive), iphook::Verdict::kForward);
  EXPECT_EQ(Deliver(ping, iphook::Direction::kTransmit), iphook::Verdict::kDrop);
  // Forwarded although the TCP answer is a block: an outgoing SYN is not asked about. Of the four
  // datagrams only the incoming SYN and the outgoing ping reach the engine, which gives the two
  // calls below.
  EXPECT_EQ(Deliver(syn, iphook::Direction::kTransmit), iphook::Verdict::kForward);
  const auto calls = GateCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].protocol, 'T');
  EXPECT_EQ(calls[1].protocol, 'I');
  EXPECT_EQ(calls[1].direction, 1u);
  const DeviceAnswer counters = harness().Control(driver::kCodePacketByteCounters, {}, 8);
  std::uint32_t words[2] = {};
  std::memcpy(words, counters.output.data(), sizeof(words));
  // The first word counts sent bytes, the second received ones, dropped datagrams included. The
  // ping has 36 bytes and each TCP datagram 40, so the words are 76 and 80.
  EXPECT_EQ(words[0], ping.size() + syn.size());
  EXPECT_EQ(words[1], syn.size() + syn_ack.size());
}

TEST_F(HookPathTest, FragmentsDroppedAndReportedWithProtocolName) {
  WriteSwitch("FirewallState", "BlockIPFragments", 1);
  Load(kUseHook);
  ASSERT_TRUE(WaitForInterception(kInterceptActive));
  Ip fragment;
  fragment.fragment = 0x2000;
  // A lone ACK is not a connection request and would pass unasked, so the drop can only come from
  // the fragment switch.
  EXPECT_EQ(Deliver(Datagram(fragment, TcpSegment(1, 2, kTcpAck)), iphook::Direction::kReceive),
            iphook::Verdict::kDrop);
  // The first two events come from adding the hook, the third from the dropped fragment.
  EXPECT_EQ(EventIds(), (std::vector<std::uint32_t>{1201, 1202, 1203}));
  const auto events = harness().Events();
  // Text "TCP", then the two addresses as IPv4 arguments, then the end type.
  const std::vector<std::byte> expected = {std::byte{3}, std::byte{'T'}, std::byte{'C'}, std::byte{'P'}, std::byte{0},
                                           std::byte{1}, std::byte{192}, std::byte{168}, std::byte{1}, std::byte{20},
                                           std::byte{1}, std::byte{10}, std::byte{0}, std::byte{0}, std::byte{2},
                                           std::byte{0}};
  EXPECT_EQ(events[2].arguments, expected);
}

TEST_F(HookPathTest, IcmpSwitchByControlCode) {
  Load(kUseHook);
  ASSERT_TRUE(WaitForInterception(kInterceptActive));
  Ip icmp;
  icmp.protocol = 1;
  const Bytes ping = Datagram(icmp, IcmpMessage(8, 0));
  Deliver(ping, iphook::Direction::kReceive);
  // The ping was delivered with the ICMP switch still off. The control code turns it on in the
  // running driver, and the same ping is then asked about without a reload.
  EXPECT_TRUE(GateCalls().empty());
  EXPECT_TRUE(harness().Control(driver::kCodePacketIcmpFilterOn).success);
  Deliver(ping, iphook::Direction::kReceive);
  EXPECT_EQ(GateCalls().size(), 1u);
}

}  // namespace
}  // namespace kestrel::wiresift::test
