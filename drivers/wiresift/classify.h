// Packet classification: takes the link-level header apart, passes what is
// not IPv4, drops incoming fragments and IGMP by the driver's switches, and
// hands incoming connection requests, incoming UDP datagrams and ICMP in
// both directions to the firewall engine's filter functions, whose answer
// drops or passes the packet.
//
// Everything the classifier needs comes in a ClassifierContext, so that the
// driver, the tests, the fuzz target and the benchmark run the same code.
#pragma once
#include <atomic>
#include <cstdint>

#include "coredriver/kernel_exports.h"
#include "firewall/firewall_filter.h"
#include "wiresift/packet_view.h"

namespace kestrel::wiresift {

enum class Verdict { kPass, kDrop };

// Where a packet comes from: NDIS frames carry a link-level header (802.3,
// DIX and WAN frames are read; other media pass), datagrams of the IP
// firewall hook start at the IP header.
enum class FrameSource { kEthernet, kOtherMedium, kIpDatagram };

// The type and code of the last first fragment of an ICMP message.
struct IcmpMemory {
  std::atomic<std::uint32_t> type{0};
  std::atomic<std::uint32_t> code{0};
};

struct ClassifierEvents {
  // An incoming fragment was dropped: the protocol's name, then the source
  // and destination addresses as the datagram carries them.
  void (*fragment_blocked)(const char* protocol, std::uint32_t source, std::uint32_t destination) = nullptr;
  void (*igmp_blocked)(std::uint32_t source, std::uint32_t destination) = nullptr;
};

struct ClassifierContext {
  std::atomic<std::uint32_t> icmp_filter_enabled{0};
  bool block_igmp = false;
  bool block_fragments = false;
  fwfilter::GetFilterFn get_tcp_filter = nullptr;
  fwfilter::GetFilterFn get_udp_filter = nullptr;
  fwfilter::GetFilterFn get_icmp_filter = nullptr;
  coredriver::PortWatchedExport port_watched = nullptr;  // null: the core watches no port
  ClassifierEvents events;

  IcmpMemory incoming_icmp;
  IcmpMemory outgoing_icmp;
  // Outgoing IP packets classified so far.
  std::atomic<std::uint32_t> classified{0};
};

// The tag whose address goes with every filter call.
extern const std::uint32_t kCallerTag;

Verdict Classify(const PacketView& view, FrameSource source, ClassifierContext& context);

}  // namespace kestrel::wiresift
