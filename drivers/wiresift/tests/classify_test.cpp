// The classifier over frames built in the tests: which packets reach the
// firewall engine's filter functions, with which arguments, and which are
// dropped by the engine's answer or by the driver's own switches.
#include "wiresift/classify.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wiresift/testing/frames.h"
#include "wiresift/tests/recording_filters.h"

namespace kestrel::wiresift::test {
namespace {

using fwfilter::kCallerTag;

// These are the default addresses of Ip in host order, as the filter calls carry them. They must
// stay above kSynCall, which copies them during static initialisation in order of appearance.
const std::uint32_t kSrc = HostOrder("192.168.1.20");
const std::uint32_t kDst = HostOrder("10.0.0.2");
// Event arguments carry the addresses as transmitted.
std::uint32_t Wire(std::uint32_t host) { return htonl(host); }

struct Switches {
  bool icmp = false;
  bool igmp = false;
  bool fragments = false;
};

// One row of the table. The defaults expect a pass with no filter call and no event, so a row
// without Asks or Reports also asserts that nothing was asked or reported. Each chained method
// changes the row and returns a copy of it.
struct ClassifyCase {
  std::string name;
  Bytes packet;
  FrameSource source = FrameSource::kEthernet;
  bool outgoing = false;
  Switches switches;
  // Ascending offsets into the packet; {14} gives two buffers, bytes 0 to 13 and the rest.
  std::vector<std::size_t> cuts;  // buffer boundaries
  std::uint32_t watched_port = 0;
  std::uint32_t result = fwfilter::kFilterPass;
  Verdict expected = Verdict::kPass;
  std::vector<FilterCall> calls;
  std::vector<RecordedEvent> events;

  ClassifyCase From(FrameSource s) { source = s; return *this; }
  ClassifyCase Out() { outgoing = true; return *this; }
  ClassifyCase With(Switches s) { switches = s; return *this; }
  ClassifyCase Cuts(std::vector<std::size_t> at) { cuts = std::move(at); return *this; }
  ClassifyCase Watch(std::uint32_t port) { watched_port = port; return *this; }
  ClassifyCase Answer(std::uint32_t r) { result = r; return *this; }
  ClassifyCase Drops() { expected = Verdict::kDrop; return *this; }
  ClassifyCase Asks(std::vector<FilterCall> c) { calls = std::move(c); return *this; }
  ClassifyCase Reports(std::vector<RecordedEvent> e) { events = std::move(e); return *this; }
};

void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }

ClassifyCase Case(std::string name, Bytes packet) {
  ClassifyCase c;
  c.name = std::move(name);
  c.packet = std::move(packet);
  return c;
}

// A global because port_watched is a plain function without a context argument; each table test
// sets it before classifying. The default 0 matches no port used in the table.
std::uint32_t g_watched_port = 0;
std::uint32_t Watched(std::uint32_t port, std::uint32_t protocol) {
  // For protocol 6 the watched port gives 0x106, whose low byte is 6. Another port gives 0x100,
  // which is nonzero as a whole word but has a zero low byte, so a test of the full word would let
  // every packet pass as watched.
  return port == g_watched_port ? 0x100 | protocol : 0x100;  // only the low byte counts
}

Bytes Eth(const Ip& ip, const Bytes& payload) { return Frame(Link::kEthernet2, Datagram(ip, payload)); }
Ip Proto(std::uint8_t protocol, std::uint16_t fragment = 0) {
  Ip ip;
  ip.protocol = protocol;
  ip.fragment = fragment;
  return ip;
}
const Bytes kSyn = TcpSegment(40000, 12345, kTcpSyn);
// Protocol letter, direction 2 for incoming, destination port and address, then source port and
// address, and the tag.
const FilterCall kSynCall{'T', 2, 12345, kDst, 40000, kSrc, kCallerTag};

std::vector<ClassifyCase> Cases() {
  std::vector<ClassifyCase> c;
  const Bytes syn_frame = Eth(Proto(6), kSyn);
  // Four answers to one incoming SYN: 101 lets it pass, while 102, 201 and 0x7FFFFFFF drop it.
  c.push_back(Case("SynBlockedByRule", syn_frame).Answer(102).Drops().Asks(std::vector<FilterCall>{kSynCall}));
  c.push_back(Case("SynAnswered101Passes", syn_frame).Answer(101).Asks(std::vector<FilterCall>{kSynCall}));
  c.push_back(Case("SynImplicitBlock", syn_frame).Answer(201).Drops().Asks(std::vector<FilterCall>{kSynCall}));
  c.push_back(Case("SynHeldIsDropped", syn_frame).Answer(0x7FFFFFFF).Drops().Asks(std::vector<FilterCall>{kSynCall}));
  // Rows that pass despite the answer 102 show that the filter was not consulted: had it been, the
  // verdict would be a drop and the call would be recorded. Here ACK or FIN beside SYN, or ACK
  // alone, is enough to skip the question.
  c.push_back(Case("SynAckPassesUnasked", Eth(Proto(6), TcpSegment(40000, 12345, kTcpSyn | kTcpAck))).Answer(102));
  c.push_back(Case("SynFinPassesUnasked", Eth(Proto(6), TcpSegment(40000, 12345, kTcpSyn | kTcpFin))).Answer(102));
  c.push_back(Case("AckPassesUnasked", Eth(Proto(6), TcpSegment(40000, 12345, kTcpAck))).Answer(102));
  c.push_back(Case("SynToWatchedPortPasses", syn_frame).Watch(12345).Answer(102));
  Ip broadcast = Proto(17);
  broadcast.destination = "255.255.255.255";
  c.push_back(Case("UdpBroadcastPassesUnasked", Eth(broadcast, UdpDatagram(68, 67))).Answer(102));
  // Not the broadcast address, yet it passes unasked as well: a first byte of 255 is enough.
  Ip net255 = Proto(17);
  net255.destination = "255.1.2.3";
  c.push_back(Case("UdpToFirstByte255Passes", Eth(net255, UdpDatagram(68, 67))).Answer(102));
  c.push_back(Case("UdpUnicastBlocked", Eth(Proto(17), UdpDatagram(5353, 53))).Answer(102).Drops().Asks(std::vector<FilterCall>{{'U', 2, 53, kDst, 5353, kSrc, kCallerTag}}));
  c.push_back(Case("UdpToWatchedPortPasses", Eth(Proto(17), UdpDatagram(5353, 53))).Watch(53).Answer(102));
  const Bytes snap = Frame(Link::kSnap, Datagram(Proto(6), kSyn));
  c.push_back(Case("SnapSynBlocked", snap).Answer(102).Drops().Asks(std::vector<FilterCall>{kSynCall}));
  // The cut at 14 falls right behind the addresses and the length field, so the LLC header has to
  // be read from the second buffer.
  c.push_back(Case("SnapLlcInSecondBuffer", snap).Cuts(std::vector<std::size_t>{14}).Answer(102).Drops().Asks(std::vector<FilterCall>{kSynCall}));
  c.push_back(Case("PlainLlcPasses", Frame(Link::kPlainLlc, Datagram(Proto(6), kSyn))).Answer(102));
  // The 40-byte datagram and 8 header bytes give a length of 48; minus 3 it is 45, just under the
  // limit of 46. In the next row it is 148, while only 48 bytes follow.
  c.push_back(Case("LengthFieldBelow46Passes", Frame(Link::kSnap, Datagram(Proto(6), kSyn), 0x0800, -3)).Answer(102));
  c.push_back(Case("LengthFieldBeyondFramePasses", Frame(Link::kSnap, Datagram(Proto(6), kSyn), 0x0800, 100)).Answer(102));
  // The content is still a blockable IPv4 SYN, so the type field alone makes it pass.
  c.push_back(Case("ArpPasses", Frame(Link::kEthernet2, Datagram(Proto(6), kSyn), 0x0806)).Answer(102));
  c.push_back(Case("FirstBufferBelowMacHeaderPasses", syn_frame).Cuts(std::vector<std::size_t>{10}).Answer(102));
  // The IP header covers bytes 14 to 33 and the TCP header 34 to 53. The cuts at 20 and 31 split
  // the first, those at 40, 41 and 50 the second, so fields must be found across buffer
  // boundaries.
  c.push_back(Case("SynCutIntoManyBuffers", syn_frame).Cuts(std::vector<std::size_t>{14, 20, 31, 40, 41, 50}).Answer(102).Drops().Asks(std::vector<FilterCall>{kSynCall}));
  std::vector<std::size_t> seventeen;
  // Sixteen cuts, 14 to 29, make 17 buffers: one of 14 bytes, fifteen of one byte and the
  // remaining 25 bytes. The view refuses the last, leaving 15 bytes of the IP header and no TCP
  // header, so the SYN passes unasked.
  for (std::size_t at = 14; at < 30; ++at) seventeen.push_back(at);
  c.push_back(Case("OnlySixteenBuffersAreRead", syn_frame).Cuts(seventeen).Answer(102));

  Switches frag;
  frag.fragments = true;
  Switches icmp_on;
  icmp_on.icmp = true;
  Switches igmp_on;
  igmp_on.igmp = true;
  // A set more-fragments flag is enough to block, even at offset 0. The answer 101 does not save
  // the packet, because the switch decides before the filter is asked.
  c.push_back(Case("TcpFragmentBlockedAndReported", Eth(Proto(6, 0x2000), kSyn)).With(frag).Answer(101).Drops().Reports(std::vector<RecordedEvent>{{1203, "TCP", Wire(kSrc), Wire(kDst)}}));
  // Offset 0xB9 is 185 units of 8 bytes, or 1480 bytes into the message, with no more-fragments
  // flag: the last fragment is blocked too.
  c.push_back(Case("UdpLaterFragmentBlocked", Eth(Proto(17, 0x00B9), UdpDatagram(1, 2))).With(frag).Drops().Reports(std::vector<RecordedEvent>{{1203, "UDP", Wire(kSrc), Wire(kDst)}}));
  c.push_back(Case("IcmpFragmentBlocked", Eth(Proto(1, 0x2000), IcmpMessage(8, 0))).With(frag).Drops().Reports(std::vector<RecordedEvent>{{1203, "ICMP", Wire(kSrc), Wire(kDst)}}));
  c.push_back(Case("OtherProtocolFragmentBlocked", Eth(Proto(50, 0x0010), Bytes(16, 0))).With(frag).Drops().Reports(std::vector<RecordedEvent>{{1203, "Unknown", Wire(kSrc), Wire(kDst)}}));
  // With the switch off, a fragment at offset 0 still carries the TCP header and is asked about
  // like a whole SYN. In the next row the offset is 32 units, 256 bytes, so the same bytes are
  // data and not a header.
  c.push_back(Case("FirstFragmentClassifiedWhenNotBlocked", Eth(Proto(6, 0x2000), kSyn)).Answer(102).Drops().Asks(std::vector<FilterCall>{kSynCall}));
  c.push_back(Case("LaterTcpFragmentIsNoConnectionRequest", Eth(Proto(6, 0x0020), kSyn)).Answer(102));
  c.push_back(Case("OutgoingFragmentNotBlocked", Eth(Proto(6, 0x2000), kSyn)).Out().With(frag));

  c.push_back(Case("IgmpBlockedAndReported", Eth(Proto(2), IgmpReport())).With(igmp_on).Drops().Reports(std::vector<RecordedEvent>{{1205, "", Wire(kSrc), Wire(kDst)}}));
  c.push_back(Case("IgmpPassesWhenAllowed", Eth(Proto(2), IgmpReport())));

  const Bytes ping = Eth(Proto(1), IcmpMessage(8, 0));
  // For ICMP the code takes the place of the destination port and the type that of the source
  // port: here 0 and 8.
  c.push_back(Case("IncomingPingAsked", ping).With(icmp_on).Answer(102).Drops().Asks(std::vector<FilterCall>{{'I', 2, 0, kDst, 8, kSrc, kCallerTag}}));
  c.push_back(Case("IncomingPingUnaskedWhenIcmpOff", ping).Answer(102));
  c.push_back(Case("OutgoingPingAskedWithDirection1", ping).Out().With(icmp_on).Asks(std::vector<FilterCall>{{'I', 1, 0, kDst, 8, kSrc, kCallerTag}}));
  c.push_back(Case("OutgoingUnreachableCode3", Eth(Proto(1), IcmpMessage(3, 3))).Out().With(icmp_on).Answer(102).Drops().Asks(std::vector<FilterCall>{{'I', 1, 3, kDst, 3, kSrc, kCallerTag}}));
  // Outgoing TCP and UDP are not asked about, even with the ICMP switch on.
  c.push_back(Case("OutgoingSynUnasked", syn_frame).Out().With(icmp_on).Answer(102));
  c.push_back(Case("OutgoingUdpUnasked", Eth(Proto(17), UdpDatagram(5353, 53))).Out().Answer(102));

  Ip long_total = Proto(6);
  // The header claims 50 bytes where 40 are present.
  long_total.total_length_delta = 10;
  c.push_back(Case("TotalLengthBeyondDataPasses", Eth(long_total, kSyn)).Answer(102));
  // Twelve bytes hold both ports but not the flags at offset 13, so the segment cannot be
  // recognised as a SYN.
  c.push_back(Case("TruncatedTcpHeaderPasses", Eth(Proto(6), Bytes(kSyn.begin(), kSyn.begin() + 12))).Answer(102));
  Ip options = Proto(6);
  // Six words move the TCP header 4 bytes further back; the expected ports come out right only if
  // the header length is honoured.
  options.header_words = 6;
  c.push_back(Case("HeaderWithOptions", Eth(options, kSyn)).Answer(102).Drops().Asks(std::vector<FilterCall>{kSynCall}));
  Ip short_ihl = Proto(6);
  short_ihl.header_words = 4;
  c.push_back(Case("HeaderLengthBelow20Passes", Eth(short_ihl, kSyn)).Answer(102));
  c.push_back(Case("OtherMediumPasses", syn_frame).From(FrameSource::kOtherMedium).Answer(102));
  // The datagram starts at byte 0 here, with no MAC header in front of it.
  c.push_back(Case("HookDatagramSynBlocked", Datagram(Proto(6), kSyn)).From(FrameSource::kIpDatagram).Answer(102).Drops().Asks(std::vector<FilterCall>{kSynCall}));
  Ip six = Proto(6);
  six.version = 6;
  c.push_back(Case("HookDatagramNotIpv4Passes", Datagram(six, kSyn)).From(FrameSource::kIpDatagram).Answer(102));
  c.push_back(Case("EmptyFramePasses", {}).Answer(102));
  return c;
}

class ClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

// The view points into the packet without copying, so the packet must outlive it. A temporary
// works in the calls below because Classify runs within the same full expression. Cuts must ascend
// and stay within the packet, or the unsigned lengths would wrap.
PacketView Cut(const Bytes& packet, const std::vector<std::size_t>& cuts, bool outgoing) {
  PacketView view;
  view.direction = outgoing ? kOutgoingMark : kIncomingMark;
  std::size_t from = 0;
  for (std::size_t at : cuts) {
    view.Add(packet.data() + from, static_cast<std::uint32_t>(at - from));
    from = at;
  }
  view.Add(packet.data() + from, static_cast<std::uint32_t>(packet.size() - from));
  return view;
}

TEST_P(ClassifyTest, VerdictCallsAndEvents) {
  const ClassifyCase& c = GetParam();
  RecordingFilters filters;
  filters.tcp_result = filters.udp_result = filters.icmp_result = c.result;
  ClassifierContext context;
  filters.Install(context);
  context.icmp_filter_enabled = c.switches.icmp;
  context.block_igmp = c.switches.igmp;
  context.block_fragments = c.switches.fragments;
  g_watched_port = c.watched_port;
  context.port_watched = Watched;
  EXPECT_EQ(Classify(Cut(c.packet, c.cuts, c.outgoing), c.source, context), c.expected);
  // Compared whole, so an extra call fails the test as much as a missing or wrong one.
  EXPECT_EQ(filters.calls, c.calls);
  EXPECT_EQ(filters.events, c.events);
}

INSTANTIATE_TEST_SUITE_P(Frames, ClassifyTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// A later ICMP fragment has no ICMP header: it is asked about with the type
// and code of its message's first fragment in the same direction.
TEST(ClassifyIcmpTest, LaterFragmentsTakeTheRememberedTypeOfTheirDirection) {
  RecordingFilters filters;
  ClassifierContext context;
  filters.Install(context);
  context.icmp_filter_enabled = 1;
  const auto classify = [&](const Bytes& frame, bool outgoing) {
    return Classify(Cut(frame, {}, outgoing), FrameSource::kEthernet, context);
  };
  classify(Eth(Proto(1, 0x2000), IcmpMessage(8, 0, 64)), false);  // incoming echo request, first fragment
  classify(Eth(Proto(1, 0x2000), IcmpMessage(0, 0, 64)), true);   // outgoing echo reply, first fragment
  // Offset 9 is 72 bytes, exactly the 8-byte header and 64 data bytes of the first fragments. The
  // bytes 0x61 and 0x62 stand where a type and code would be, so reading them as a header would
  // show up in the recorded calls.
  classify(Eth(Proto(1, 0x0009), IcmpMessage(0x61, 0x62, 64)), false);
  classify(Eth(Proto(1, 0x0009), IcmpMessage(0x61, 0x62, 64)), true);
  ASSERT_EQ(filters.calls.size(), 4u);
  EXPECT_EQ(filters.calls[2], (FilterCall{'I', 2, 0, kDst, 8, kSrc, kCallerTag}));
  EXPECT_EQ(filters.calls[3], (FilterCall{'I', 1, 0, kDst, 0, kSrc, kCallerTag}));
}

TEST(ClassifyCounterTest, CountsOutgoingIpPacketsOnly) {
  ClassifierContext context;
  const Bytes syn = Eth(Proto(6), kSyn);
  const Bytes arp = Frame(Link::kEthernet2, Datagram(Proto(6), kSyn), 0x0806);
  Classify(Cut(syn, {}, true), FrameSource::kEthernet, context);
  Classify(Cut(syn, {}, false), FrameSource::kEthernet, context);
  Classify(Cut(arp, {}, true), FrameSource::kEthernet, context);
  Classify(Cut(Datagram(Proto(17), UdpDatagram(1, 2)), {}, true), FrameSource::kIpDatagram, context);
  // The outgoing SYN frame and the outgoing hook datagram count; the incoming SYN and the ARP
  // frame do not.
  EXPECT_EQ(context.classified.load(), 2u);
}

TEST(ClassifyCounterTest, MissingFilterFunctionPasses) {
  ClassifierContext context;  // no getters at all
  // Switched on so that the outgoing ping below gets as far as looking for a filter function.
  context.icmp_filter_enabled = 1;
  EXPECT_EQ(Classify(Cut(Eth(Proto(6), kSyn), {}, false), FrameSource::kEthernet, context), Verdict::kPass);
  EXPECT_EQ(Classify(Cut(Eth(Proto(1), IcmpMessage(8, 0)), {}, true), FrameSource::kEthernet, context),
            Verdict::kPass);
}

}  // namespace
}  // namespace kestrel::wiresift::test
