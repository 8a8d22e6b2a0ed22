// Datagrams the tests send through raw sockets, IP header included: UDP
// split into fragments, and IGMP.
#pragma once
#include <cstdint>
#include <vector>

namespace kestrel::vexdrv::packet::test {

// The fragments of one UDP datagram (16 bytes of data) from `source` to
// `destination` (dotted), in two pieces: the first with the UDP header and
// 8 bytes, the second with the last 8 bytes at offset 16.
std::vector<std::vector<std::uint8_t>> UdpFragments(const char* source, std::uint16_t source_port,
                                                    const char* destination, std::uint16_t destination_port);

// An IGMP version 2 membership report for 224.0.0.251, sent to `destination`.
std::vector<std::uint8_t> IgmpReport(const char* source, const char* destination);

// Sends each datagram through a raw socket of the calling thread's
// namespace; false when one could not be sent.
bool SendRaw(const std::vector<std::vector<std::uint8_t>>& datagrams, const char* destination);

}  // namespace kestrel::vexdrv::packet::test
