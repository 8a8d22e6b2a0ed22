// What the packet path needs to know of a queued IPv4 datagram to tell a
// new outbound connection or flow from everything else.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrel::vexdrv::packet {

inline constexpr std::uint8_t kProtocolIcmp = 1;
inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;

struct Ipv4Facts {
  std::uint8_t protocol = 0;
  std::uint32_t source = 0;       // as the datagram carries it (network order in memory)
  std::uint32_t destination = 0;  // the same
  std::uint16_t source_port = 0;  // host order; 0 without a TCP or UDP header
  std::uint16_t destination_port = 0;
  bool has_ports = false;           // a TCP or UDP header was at hand
  bool connection_request = false;  // TCP with SYN and without ACK
  bool fragment = false;            // offset not 0 or more fragments follow
};

// Empty for what is not a well-formed IPv4 header. Ports are read only from
// an unfragmented (or first) fragment that holds them.
std::optional<Ipv4Facts> ReadIpv4Facts(const std::uint8_t* bytes, std::size_t length);

}  // namespace kestrel::vexdrv::packet
