// The program that holds a local TCP or UDP socket, as `ss -p` finds it: the
// socket in /proc/net/tcp or /proc/net/udp, or their IPv6 tables (of the
// caller's network namespace), then the process holding that socket inode,
// then its executable.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace kestrel::vexdrv {

struct SocketOwner {
  std::uint32_t process_id = 0;  // 0 when unknown
  std::string program;           // empty when unknown
};

enum class SocketTable { kTcp, kUdp };

// The owner of the socket bound to `local` and connected to `remote`. A
// socket bound to any address (0.0.0.0) matches every local address of its
// port, and one that is not connected (remote 0.0.0.0:0) every remote, as
// an unconnected UDP socket sends; the socket that matches most exactly
// wins. Unknown (empty) when no socket or no process fits.
SocketOwner FindSocketOwner(SocketTable table, const sockaddr_in& local, const sockaddr_in& remote);
// The same among the IPv6 sockets (/proc/net/tcp6 and udp6).
SocketOwner FindSocketOwner(SocketTable table, const sockaddr_in6& local, const sockaddr_in6& remote);

// The same for IPv4 addresses (network order in memory) and host-order ports.
SocketOwner FindSocketOwner(SocketTable table, std::uint32_t local_address, std::uint16_t local_port,
                            std::uint32_t remote_address, std::uint16_t remote_port);

}  // namespace kestrel::vexdrv
