/*
 * Checks the fixed IPv4 header, then takes out the addresses, the fragment state and, where the
 * bytes reach that far, ports and TCP flags. Each length is tested before the bytes it covers are
 * read.
 */
#include "vexdrv/packet/ipv4_facts.h"

#include <cstring>

namespace kestrel::vexdrv::packet {
namespace {

std::uint16_t Read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Copied with memcpy since `p` may be unaligned; the byte order stays the datagram's.
std::uint32_t ReadWord(const std::uint8_t* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

constexpr std::uint8_t kTcpSyn = 0x02;
constexpr std::uint8_t kTcpAck = 0x10;

}  // namespace

std::optional<Ipv4Facts> ReadIpv4Facts(const std::uint8_t* bytes, std::size_t length) {
  if (!bytes || length < 20 || bytes[0] >> 4 != 4) return std::nullopt;
  // The low nibble counts 4-byte words: 0x45 gives 20 bytes, 0x46 gives 24 (options), and 0x44
  // gives 16, which is refused.
  const std::size_t header_length = static_cast<std::size_t>(bytes[0] & 0x0F) * 4;
  if (header_length < 20 || header_length > length) return std::nullopt;
  Ipv4Facts facts;
  facts.protocol = bytes[9];
  facts.source = ReadWord(bytes + 12);
  facts.destination = ReadWord(bytes + 16);
  const std::uint16_t fragment_field = Read16(bytes + 6);
  const bool more_fragments = (fragment_field & 0x2000) != 0;
  const std::uint16_t offset = fragment_field & 0x1FFF;
  facts.fragment = more_fragments || offset != 0;
  // A later fragment begins inside the payload, where port fields would be arbitrary data.
  if (offset != 0) return facts;

  const std::uint8_t* transport = bytes + header_length;
  const std::size_t transport_length = length - header_length;
  if ((facts.protocol == kProtocolTcp && transport_length >= 20) ||
      (facts.protocol == kProtocolUdp && transport_length >= 8)) {
    facts.source_port = Read16(transport);
    facts.destination_port = Read16(transport + 2);
    facts.has_ports = true;
  }
  if (facts.protocol == kProtocolTcp && transport_length >= 20) {
    const std::uint8_t flags = transport[13];
    // Flags 0x02 count as a request, 0x12 (SYN and ACK) as a reply.
    facts.connection_request = (flags & kTcpSyn) && !(flags & kTcpAck);
  }
  return facts;
}

}  // namespace kestrel::vexdrv::packet
