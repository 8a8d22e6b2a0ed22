// Frames and datagrams built byte by byte for the packet filter's tests, fuzz
// seeds and benchmarks: IPv4 with TCP, UDP, ICMP or IGMP payloads, wrapped in
// Ethernet II, 802.3 with SNAP or 802.3 with a plain LLC header.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::wiresift::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kTcpFin = 0x01;
inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpRst = 0x04;
inline constexpr std::uint8_t kTcpAck = 0x10;

// "10.0.0.1" -> 0x0A000001; 0 for anything else.
std::uint32_t HostOrder(const std::string& dotted);

struct Ip {
  std::uint8_t protocol = 6;
  std::string source = "192.168.1.20";
  std::string destination = "10.0.0.2";
  std::uint16_t fragment = 0;  // flags and offset as in the header (0x2000 more fragments)
  std::uint8_t header_words = 5;
  std::uint8_t version = 4;
  int total_length_delta = 0;  // added to the true total length
};

Bytes TcpSegment(std::uint16_t source_port, std::uint16_t destination_port, std::uint8_t flags);
Bytes UdpDatagram(std::uint16_t source_port, std::uint16_t destination_port, std::size_t data = 4);
Bytes IcmpMessage(std::uint8_t type, std::uint8_t code, std::size_t data = 8);
Bytes IgmpReport();

// The IP header, then the payload.
Bytes Datagram(const Ip& ip, const Bytes& payload);

enum class Link { kEthernet2, kSnap, kPlainLlc };
// The datagram in a frame; `ether_type` 0x0800 unless another type is wanted.
// 802.3 frames carry the LLC length (`length_delta` changes it).
Bytes Frame(Link link, const Bytes& datagram, std::uint16_t ether_type = 0x0800, int length_delta = 0);

}  // namespace kestrel::wiresift::test
