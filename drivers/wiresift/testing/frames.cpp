/*
 * Builds test packets from the inside out: a TCP, UDP, ICMP or IGMP payload goes into Datagram,
 * and its result into Frame. Multi-byte fields are written high byte first, and no checksum is
 * computed. Lengths and header fields can be made wrong on purpose through Ip and length_delta.
 */
#include "wiresift/testing/frames.h"

#include <arpa/inet.h>

namespace kestrel::wiresift::test {

namespace {
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v >> 16);
  Put16(b, at + 2, v & 0xFFFF);
}
}  // namespace

std::uint32_t HostOrder(const std::string& dotted) {
  in_addr a{};
  return inet_pton(AF_INET, dotted.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

Bytes TcpSegment(std::uint16_t source_port, std::uint16_t destination_port, std::uint8_t flags) {
  Bytes t(20, 0);
  Put16(t, 0, source_port);
  Put16(t, 2, destination_port);
  Put32(t, 4, 1000);
  // The header length in 32-bit words sits in the high four bits: 5 words are the 20 bytes built
  // here.
  t[12] = 5 << 4;
  t[13] = flags;
  Put16(t, 14, 65535);
  return t;
}

Bytes UdpDatagram(std::uint16_t source_port, std::uint16_t destination_port, std::size_t data) {
  Bytes u(8 + data, 0x55);
  Put16(u, 0, source_port);
  Put16(u, 2, destination_port);
  Put16(u, 4, static_cast<std::uint32_t>(u.size()));
  Put16(u, 6, 0);
  return u;
}

Bytes IcmpMessage(std::uint8_t type, std::uint8_t code, std::size_t data) {
  Bytes m(8 + data, 0x61);
  m[0] = type;
  m[1] = code;
  Put16(m, 2, 0);
  Put32(m, 4, 0x00010001);
  return m;
}

Bytes IgmpReport() {
  Bytes m(8, 0);
  m[0] = 0x16;
  Put32(m, 4, HostOrder("224.0.0.251"));
  return m;
}

Bytes Datagram(const Ip& ip, const Bytes& payload) {
  const std::size_t header = std::size_t{ip.header_words} * 4;
  // At least 20 bytes are kept because the addresses are written up to offset 19. With
  // header_words 4 the header is still 20 bytes long but claims 16.
  Bytes d(header < 20 ? 20 : header, 0);
  d[0] = static_cast<std::uint8_t>(ip.version << 4 | (ip.header_words & 0x0F));
  Put16(d, 2, static_cast<std::uint32_t>(static_cast<int>(d.size() + payload.size()) + ip.total_length_delta));
  Put16(d, 4, 0x1234);
  Put16(d, 6, ip.fragment);
  d[8] = 64;
  d[9] = ip.protocol;
  Put32(d, 12, HostOrder(ip.source));
  Put32(d, 16, HostOrder(ip.destination));
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

Bytes Frame(Link link, const Bytes& datagram, std::uint16_t ether_type, int length_delta) {
  Bytes f = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x02};
  if (link == Link::kEthernet2) {
    f.push_back(static_cast<std::uint8_t>(ether_type >> 8));
    f.push_back(static_cast<std::uint8_t>(ether_type));
  } else {
    // The 8 bytes are the LLC and SNAP fields added below, so a 40-byte datagram gives 48. The
    // plain LLC frame has the same layout and differs only in its two SAP bytes.
    const int length = static_cast<int>(datagram.size() + 8) + length_delta;
    f.push_back(static_cast<std::uint8_t>(length >> 8));
    f.push_back(static_cast<std::uint8_t>(length));
    const std::uint8_t sap = link == Link::kSnap ? 0xAA : 0x42;
    f.insert(f.end(), {sap, sap, 0x03, 0, 0, 0});
    f.push_back(static_cast<std::uint8_t>(ether_type >> 8));
    f.push_back(static_cast<std::uint8_t>(ether_type));
  }
  f.insert(f.end(), datagram.begin(), datagram.end());
  return f;
}

}  // namespace kestrel::wiresift::test
