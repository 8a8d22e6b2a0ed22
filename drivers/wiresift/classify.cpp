/*
 * Decides for one packet whether it passes or is dropped. Classify finds the IP header, reads its
 * fields through Peek, which copes with packets scattered over several buffers, and branches by
 * direction and protocol. Outgoing packets are examined for ICMP alone; incoming ones first meet
 * the fragment switch, then the length check and the branch of their protocol. Whatever cannot be
 * parsed passes, and so does a packet for which no filter function is available.
 */
#include "wiresift/classify.h"

#include <algorithm>
#include <cstring>

namespace kestrel::wiresift {

const std::uint32_t kCallerTag = fwfilter::kCallerTag;

namespace {

constexpr std::uint32_t kMacHeaderSize = 14;
// The 14 bytes of the MAC header plus 8 of LLC and SNAP.
constexpr std::uint32_t kSnapHeaderSize = 22;
constexpr std::uint32_t kMaxLengthField = 1500;
constexpr std::uint32_t kMinLengthField = 46;
constexpr std::uint16_t kTypeIpv4 = 0x0800;
constexpr std::uint32_t kIpHeaderTaken = 24;
constexpr std::uint32_t kMinIpHeader = 20;
constexpr std::uint8_t kProtocolIcmp = 1;
constexpr std::uint8_t kProtocolIgmp = 2;
constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::uint16_t kOffsetMask = 0x1FFF;
constexpr std::uint16_t kMoreFragments = 0x2000;
constexpr std::uint8_t kTcpFlagBits = 0x3F;
constexpr std::uint8_t kTcpSyn = 0x02;
constexpr std::uint32_t kIcmpBytesNeeded = 6;
constexpr std::uint32_t kTcpHeaderNeeded = 20;
constexpr std::uint32_t kUdpHeaderNeeded = 8;

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
// The address word as it lies in memory (transmission order).
std::uint32_t Word(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof(w));
  return w;
}

// `n` bytes at `offset` of the view: in place when one buffer holds them,
// else gathered into scratch (n bytes or more); null when the view is shorter.
const std::uint8_t* Peek(const PacketView& view, std::uint32_t offset, std::uint32_t n, std::uint8_t* scratch) {
  // Skips whole buffers first. With buffers of 14 and 40 bytes, offset 20 and n 20, the first is
  // skipped, offset becomes 6, and the 34 bytes left hold the range in place.
  std::uint32_t i = 0;
  while (i < view.count && offset >= view.buffers[i].length) offset -= view.buffers[i++].length;
  if (i == view.count) return n == 0 ? scratch : nullptr;
  // The skip loop left offset below this buffer's length, so the subtraction cannot wrap.
  if (view.buffers[i].length - offset >= n) return view.buffers[i].data + offset;
  std::uint32_t copied = 0;
  // The offset applies to the first buffer copied from; the later ones are read from their start.
  for (; i < view.count && copied < n; ++i, offset = 0) {
    const std::uint32_t take = std::min(view.buffers[i].length - offset, n - copied);
    std::memcpy(scratch + copied, view.buffers[i].data + offset, take);
    copied += take;
  }
  return copied == n ? scratch : nullptr;
}

// `first` and `second` are the local and remote port for TCP and UDP, but code and type for ICMP.
// The getter is called anew for every packet, so the filter function may come and go.
Verdict Decide(fwfilter::GetFilterFn getter, std::uint32_t direction, std::uint32_t first, std::uint32_t destination,
               std::uint32_t second, std::uint32_t source) {
  const fwfilter::FilterFunction filter = getter ? getter() : nullptr;
  if (!filter) return Verdict::kPass;
  return fwfilter::FilterDrops(filter(direction, first, destination, second, source, &kCallerTag)) ? Verdict::kDrop
                                                                                                    : Verdict::kPass;
}

const char* ProtocolName(std::uint8_t protocol) {
  switch (protocol) {
    case kProtocolIcmp:
      return "ICMP";
    case kProtocolTcp:
      return "TCP";
    case kProtocolUdp:
      return "UDP";
    default:
      return "Unknown";
  }
}

// The offset of the IP header in an NDIS frame; 0 when the frame is not IPv4.
std::uint32_t LinkHeader(const PacketView& view, std::uint32_t total) {
  // The type field is read straight from the first buffer, which must therefore hold the whole MAC
  // header. 0 can stand for "not IPv4" because a real offset is 14 or 22.
  if (view.count == 0 || view.buffers[0].length < kMacHeaderSize || total < kMacHeaderSize) return 0;
  const std::uint16_t type_or_length = Be16(view.buffers[0].data + 12);
  // Above 1500 the field is a type, as 0x0800 (2048) for IPv4; up to 1500 it is an 802.3 length.
  if (type_or_length > kMaxLengthField) return type_or_length == kTypeIpv4 ? kMacHeaderSize : 0;
  if (type_or_length < kMinLengthField || type_or_length > total) return 0;
  std::uint8_t scratch[kSnapHeaderSize - kMacHeaderSize];
  const std::uint8_t* llc = Peek(view, kMacHeaderSize, sizeof(scratch), scratch);
  if (!llc || llc[0] != 0xAA || llc[1] != 0xAA) return 0;
  // The type is the last two of the 8 LLC and SNAP bytes, at frame offset 20.
  return Be16(llc + 6) == kTypeIpv4 ? kSnapHeaderSize : 0;
}

// ICMP type and code: a non-first fragment takes those of the message's
// first fragment.
Verdict ClassifyIcmp(const PacketView& view, std::uint32_t at, bool first_fragment, IcmpMemory& memory,
                     std::uint32_t direction, std::uint32_t source, std::uint32_t destination,
                     ClassifierContext& context) {
  std::uint8_t scratch[kIcmpBytesNeeded];
  // A later fragment must also have these bytes, although its type and code come from the memory.
  const std::uint8_t* icmp = Peek(view, at, kIcmpBytesNeeded, scratch);
  if (!icmp) return Verdict::kPass;
  std::uint32_t type = icmp[0];
  std::uint32_t code = icmp[1];
  if (first_fragment) {
    memory.type.store(type, std::memory_order_relaxed);
    memory.code.store(code, std::memory_order_relaxed);
  } else {
    type = memory.type.load(std::memory_order_relaxed);
    code = memory.code.load(std::memory_order_relaxed);
  }
  return Decide(context.get_icmp_filter, direction, code, destination, type, source);
}

bool PortWatched(const ClassifierContext& context, std::uint32_t port, std::uint32_t protocol) {
  // Just the low byte of the answer counts: 0x100 means not watched.
  return context.port_watched && (context.port_watched(port, protocol) & 0xFF) != 0;
}

}  // namespace

Verdict Classify(const PacketView& view, FrameSource source, ClassifierContext& context) {
  if (source == FrameSource::kOtherMedium) return Verdict::kPass;
  const std::uint32_t total = view.TotalLength();
  std::uint32_t ip_at = 0;
  if (source == FrameSource::kEthernet) {
    ip_at = LinkHeader(view, total);
    if (ip_at == 0) return Verdict::kPass;
  }

  std::uint8_t scratch[kIpHeaderTaken];
  const std::uint8_t* ip = Peek(view, ip_at, kMinIpHeader, scratch);
  if (!ip || ip[0] >> 4 != 4) return Verdict::kPass;
  // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24.
  const std::uint32_t header_length = (ip[0] & 0x0Fu) * 4;
  if (header_length < kMinIpHeader) return Verdict::kPass;
  const std::uint8_t protocol = ip[9];
  const std::uint16_t fragment = Be16(ip + 6);
  // The offset counts units of 8 bytes: 0x2000 is a first fragment with more to come, 0x00B9 a
  // later one at byte 185 * 8 = 1480.
  const bool first_fragment = (fragment & kOffsetMask) == 0;
  const std::uint32_t source_address = Be32(ip + 12);
  const std::uint32_t destination_address = Be32(ip + 16);
  const std::uint32_t payload_at = ip_at + header_length;

  if (view.outgoing()) {
    context.classified.fetch_add(1, std::memory_order_relaxed);
    if (protocol != kProtocolIcmp || !context.icmp_filter_enabled.load(std::memory_order_relaxed))
      return Verdict::kPass;
    return ClassifyIcmp(view, payload_at, first_fragment, context.outgoing_icmp, fwfilter::kFilterOutgoing,
                        source_address, destination_address, context);
  }

  const std::uint32_t available = total - ip_at;
  if (available < header_length) return Verdict::kPass;
  // A whole datagram has offset 0 and the more-fragments bit clear; the don't-fragment bit,
  // 0x4000, is in neither mask and does not count.
  if (context.block_fragments && (!first_fragment || (fragment & kMoreFragments))) {
    if (context.events.fragment_blocked)
      context.events.fragment_blocked(ProtocolName(protocol), Word(ip + 12), Word(ip + 16));
    return Verdict::kDrop;
  }
  // A frame may be longer than its datagram because of padding: 40 bytes of IP in a 60-byte frame
  // leave 46 available. A datagram that claims more than arrived passes.
  if (Be16(ip + 2) > available) return Verdict::kPass;

  switch (protocol) {
    case kProtocolIcmp:
      if (!context.icmp_filter_enabled.load(std::memory_order_relaxed)) return Verdict::kPass;
      return ClassifyIcmp(view, payload_at, first_fragment, context.incoming_icmp, fwfilter::kFilterIncoming,
                          source_address, destination_address, context);
    case kProtocolIgmp:
      if (!context.block_igmp) return Verdict::kPass;
      if (context.events.igmp_blocked) context.events.igmp_blocked(Word(ip + 12), Word(ip + 16));
      return Verdict::kDrop;
    case kProtocolTcp: {
      // A later fragment carries no TCP header; its first fragment was decided.
      if (!first_fragment) return Verdict::kPass;
      std::uint8_t tcp_scratch[kTcpHeaderNeeded];
      const std::uint8_t* tcp = Peek(view, payload_at, kTcpHeaderNeeded, tcp_scratch);
      // SYN must stand alone among the six flags: 0x02 and 0xC2 match, 0x12 (SYN with ACK) does
      // not.
      if (!tcp || (tcp[13] & kTcpFlagBits) != kTcpSyn) return Verdict::kPass;
      const std::uint32_t local_port = Be16(tcp + 2);
      if (PortWatched(context, local_port, kProtocolTcp)) return Verdict::kPass;
      return Decide(context.get_tcp_filter, fwfilter::kFilterIncoming, local_port, destination_address, Be16(tcp),
                    source_address);
    }
    case kProtocolUdp: {
      if (!first_fragment) return Verdict::kPass;
      std::uint8_t udp_scratch[kUdpHeaderNeeded];
      const std::uint8_t* udp = Peek(view, payload_at, kUdpHeaderNeeded, udp_scratch);
      if (!udp) return Verdict::kPass;
      const std::uint32_t local_port = Be16(udp + 2);
      if (PortWatched(context, local_port, kProtocolUdp) || destination_address >> 24 == 255) return Verdict::kPass;
      return Decide(context.get_udp_filter, fwfilter::kFilterIncoming, local_port, destination_address, Be16(udp),
                    source_address);
    }
    default:
      return Verdict::kPass;
  }
}

}  // namespace kestrel::wiresift
