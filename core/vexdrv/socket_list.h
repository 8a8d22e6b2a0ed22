// The machine's TCP and UDP sockets (of vexdrv's network namespace) as the
// kernel's socket diagnostics report them, with the byte counts of TCP
// sockets; /proc/net/{tcp,udp}{,6} without byte counts where the netlink
// interface is missing. IPv6 sockets are listed when their ends are
// IPv4-mapped or unspecified (a dual-stack listener), since the table's
// records hold IPv4 addresses only.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace kestrel::vexdrv {

struct SocketEndpoint {
  std::uint32_t protocol = 0;      // kProtocolTcp or kProtocolUdp
  std::uint32_t kernel_state = 0;  // the kernel's TCP state number (UDP: 1 connected, 7 not)
  std::uint32_t local_address = 0;   // network order
  std::uint32_t remote_address = 0;  // network order
  std::uint16_t local_port = 0;      // host order
  std::uint16_t remote_port = 0;     // host order
  std::uint64_t inode = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t bytes_sent = 0;
};

// The IPv4 address an IPv6 address (four words as they stand in memory)
// stands for: a mapped one, or 0.0.0.0 for ::. False for any other.
bool Ipv4OfIpv6(std::span<const std::uint32_t, 4> words, std::uint32_t* address);

// Replaces *out with the current sockets; false (and *out empty) when
// neither source could be read.
bool ListSockets(std::vector<SocketEndpoint>* out);

// The two sources on their own, the same contract.
bool ListSocketsFromDiagnostics(std::vector<SocketEndpoint>* out);
bool ListSocketsFromProc(std::vector<SocketEndpoint>* out);

}  // namespace kestrel::vexdrv
