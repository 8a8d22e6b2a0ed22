/*
 * Feeds ReadIpv4Facts datagrams built in memory and checks what it reports. Datagram lays out the
 * header and the first transport bytes; one test walks a table of readable headers and compares
 * each fact, the other passes input that must give no value. The total length and checksum fields
 * stay zero, so the results rest on the first byte, the fragment field, the protocol, the
 * addresses, the transport bytes and the buffer's size.
 */
#include "vexdrv/packet/ipv4_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel::vexdrv::packet {
namespace {

// An IPv4 header (no options unless `ihl` says so) from 10.0.0.1 to
// 10.0.0.2, then a transport header of `transport_length` bytes carrying
// ports 40000 -> 12345 and TCP flags `flags`.
std::vector<std::uint8_t> Datagram(std::uint8_t protocol, std::uint16_t fragment_field, std::size_t transport_length,
                                   std::uint8_t flags = 0, std::uint8_t ihl = 5) {
  // The header length counts 32-bit words: ihl 5 gives 20 bytes, ihl 6 gives 24 with four zero
  // bytes of options.
  std::vector<std::uint8_t> d(ihl * 4u + transport_length, 0);
  d[0] = static_cast<std::uint8_t>(0x40 | ihl);
  // Big-endian: 0x4000 is don't-fragment, 0x2000 more-fragments, and the low 13 bits are the
  // offset in 8-byte units, so 0x0010 means 128 bytes in.
  d[6] = static_cast<std::uint8_t>(fragment_field >> 8);
  d[7] = static_cast<std::uint8_t>(fragment_field);
  d[9] = protocol;
  const std::uint8_t addresses[8] = {10, 0, 0, 1, 10, 0, 0, 2};
  std::copy(addresses, addresses + 8, d.begin() + 12);
  std::uint8_t* t = d.data() + ihl * 4;
  if (transport_length >= 4) {
    t[0] = 40000 >> 8, t[1] = 40000 & 0xFF, t[2] = 12345 >> 8, t[3] = 12345 & 0xFF;
  }
  // The flags are byte 13 of the TCP header, so the 12-byte "cut short" case asks for SYN but
  // carries no flags at all.
  if (transport_length >= 14) t[13] = flags;
  return d;
}

TEST(ReadIpv4Facts, TellsConnectionRequestsFlowsAndFragments) {
  struct Case {
    std::string what;
    std::vector<std::uint8_t> datagram;
    std::uint8_t protocol;
    bool has_ports;
    bool connection_request;
    bool fragment;
  };
  // A request is SYN without ACK: 0x02 and 0x03 count, 0x12 does not. A later fragment starts in
  // the middle of the payload, so its first bytes must not be taken for ports, even when they look
  // like them.
  const Case cases[] = {
      {"TCP SYN", Datagram(6, 0, 20, 0x02), 6, true, true, false},
      {"TCP SYN with don't-fragment", Datagram(6, 0x4000, 20, 0x02), 6, true, true, false},
      {"TCP SYN+ACK", Datagram(6, 0, 20, 0x12), 6, true, false, false},
      {"TCP ACK", Datagram(6, 0, 20, 0x10), 6, true, false, false},
      {"TCP SYN+FIN still asks", Datagram(6, 0, 20, 0x03), 6, true, true, false},
      {"TCP header cut short", Datagram(6, 0, 12, 0x02), 6, false, false, false},
      {"TCP SYN after options", Datagram(6, 0, 20, 0x02, 6), 6, true, true, false},
      {"UDP", Datagram(17, 0, 8), 17, true, false, false},
      {"UDP header cut short", Datagram(17, 0, 6), 17, false, false, false},
      {"UDP first fragment", Datagram(17, 0x2000, 8), 17, true, false, true},
      {"UDP later fragment", Datagram(17, 0x0010, 8), 17, false, false, true},
      {"last fragment", Datagram(6, 0x0001, 20, 0x02), 6, false, false, true},
      {"ICMP", Datagram(1, 0, 8), 1, false, false, false},
  };
  for (const Case& c : cases) {
    const auto facts = ReadIpv4Facts(c.datagram.data(), c.datagram.size());
    ASSERT_TRUE(facts.has_value()) << c.what;
    EXPECT_EQ(facts->protocol, c.protocol) << c.what;
    EXPECT_EQ(facts->has_ports, c.has_ports) << c.what;
    EXPECT_EQ(facts->connection_request, c.connection_request) << c.what;
    EXPECT_EQ(facts->fragment, c.fragment) << c.what;
    // Compared as bytes in memory, which pins the addresses to network order on any host; the
    // ports below are compared as host-order numbers.
    const std::uint8_t* source = reinterpret_cast<const std::uint8_t*>(&facts->source);
    const std::uint8_t* destination = reinterpret_cast<const std::uint8_t*>(&facts->destination);
    EXPECT_EQ(std::vector<std::uint8_t>(source, source + 4), (std::vector<std::uint8_t>{10, 0, 0, 1})) << c.what;
    EXPECT_EQ(std::vector<std::uint8_t>(destination, destination + 4), (std::vector<std::uint8_t>{10, 0, 0, 2}))
        << c.what;
    if (c.has_ports) {
      EXPECT_EQ(facts->source_port, 40000) << c.what;
      EXPECT_EQ(facts->destination_port, 12345) << c.what;
    }
  }
}

TEST(ReadIpv4Facts, RefusesWhatIsNotAnIpv4Header) {
  std::vector<std::uint8_t> ipv6 = Datagram(6, 0, 20);
  ipv6[0] = 0x60;
  std::vector<std::uint8_t> short_ihl = Datagram(6, 0, 20);
  // Version 4 with four words: 16 bytes, below the 20-byte minimum.
  short_ihl[0] = 0x44;
  const std::vector<std::uint8_t> ihl_past_end = Datagram(6, 0, 0, 0, 15);
  std::vector<std::uint8_t> cut = Datagram(6, 0, 0);
  // One byte short of the smallest header, though its first byte still says 0x45.
  cut.resize(19);
  for (const auto* d : {&ipv6, &short_ihl, &cut})
    EXPECT_FALSE(ReadIpv4Facts(d->data(), d->size()).has_value());
  std::vector<std::uint8_t> claims_more = ihl_past_end;
  claims_more.resize(40);
  EXPECT_FALSE(ReadIpv4Facts(claims_more.data(), claims_more.size()).has_value()) << "60-byte header in 40 bytes";
  // The length alone would be enough for a header, so the null pointer itself has to be refused.
  EXPECT_FALSE(ReadIpv4Facts(nullptr, 40).has_value());
}

}  // namespace
}  // namespace kestrel::vexdrv::packet
