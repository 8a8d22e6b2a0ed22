/*
 * Builds IPv4 datagrams byte by byte, so that tests control the fragment fields and the IGMP
 * content themselves. UdpFragments and IgmpReport both start from a common 20-byte header and
 * write their payload from offset 20 on; SendRaw then gives the finished buffers to the kernel in
 * order.
 */
#include "vexdrv/packet/tests/raw_datagrams.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "vexdrv/packet/tests/packet_sockets.h"

namespace kestrel::vexdrv::packet::test {
namespace {

void Put16(std::vector<std::uint8_t>& d, std::size_t at, std::uint16_t value) {
  d[at] = static_cast<std::uint8_t>(value >> 8);
  d[at + 1] = static_cast<std::uint8_t>(value);
}

// The kernel fills in the total length, the checksum and the id.
std::vector<std::uint8_t> IpHeader(std::uint8_t protocol, const char* source, const char* destination,
                                   std::uint16_t fragment_field, std::size_t payload) {
  std::vector<std::uint8_t> d(20 + payload, 0);
  // Version 4 and a header length of 5 words, 5 * 4 = 20 bytes: no options.
  d[0] = 0x45;
  Put16(d, 2, static_cast<std::uint16_t>(d.size()));
  // A raw socket replaces only a zero id, so this one stays, and reassembly can match the two
  // fragments by it.
  Put16(d, 4, 0x4B51);
  Put16(d, 6, fragment_field);
  d[8] = 64;
  d[9] = protocol;
  const in_addr from = Address(source, 0).sin_addr;
  const in_addr to = Address(destination, 0).sin_addr;
  std::memcpy(d.data() + 12, &from, 4);
  std::memcpy(d.data() + 16, &to, 4);
  return d;
}

// Internet checksum: carries are folded back into the low 16 bits. n must be even, since a lone
// last byte isn't summed. For IgmpReport, 0x1600 + 0xE000 + 0x00FB = 0xF6FB, which inverts to
// 0x0904.
std::uint16_t Checksum(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

std::vector<std::vector<std::uint8_t>> UdpFragments(const char* source, std::uint16_t source_port,
                                                    const char* destination, std::uint16_t destination_port) {
  constexpr std::uint16_t kMoreFragments = 0x2000;
  std::vector<std::uint8_t> first = IpHeader(17, source, destination, kMoreFragments, 16);
  Put16(first, 20, source_port);
  Put16(first, 22, destination_port);
  Put16(first, 24, 8 + 16);  // UDP length; checksum 0: none
  std::memset(first.data() + 28, 'k', 8);
  // The offset counts units of 8 bytes, so 16 becomes 2; the clear more-fragments bit marks the
  // last piece.
  std::vector<std::uint8_t> second = IpHeader(17, source, destination, 16 / 8, 8);
  std::memset(second.data() + 20, 'q', 8);
  return {first, second};
}

std::vector<std::uint8_t> IgmpReport(const char* source, const char* destination) {
  std::vector<std::uint8_t> d = IpHeader(2, source, destination, 0, 8);
  d[20] = 0x16;  // version 2 membership report
  const in_addr group = Address("224.0.0.251", 0).sin_addr;
  std::memcpy(d.data() + 24, &group, 4);
  // Comes last: the sum needs the group in place and its own field still zero.
  Put16(d, 22, Checksum(d.data() + 20, 8));
  return d;
}

bool SendRaw(const std::vector<std::vector<std::uint8_t>>& datagrams, const char* destination) {
  // IPPROTO_RAW implies IP_HDRINCL, so each buffer is taken to begin with its IP header. Opening
  // the socket needs CAP_NET_RAW.
  const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (fd < 0) return false;
  const sockaddr_in to = Address(destination, 0);
  bool sent = true;
  for (const auto& d : datagrams)
    sent = sent && sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                       static_cast<ssize_t>(d.size());
  close(fd);
  return sent;
}

}  // namespace kestrel::vexdrv::packet::test
