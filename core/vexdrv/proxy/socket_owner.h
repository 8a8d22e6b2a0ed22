// The program at the other end of an accepted loopback TCP connection: the
// socket whose local address is our peer's is found in /proc/net/tcp, then
// the process holding that socket inode, then its executable.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace kestrel::vexdrv::proxy {

struct SocketOwner {
  std::uint32_t process_id = 0;  // 0 when unknown
  std::string program;           // empty when unknown
};

// `local` and `peer` as getsockname()/getpeername() report them for our side.
SocketOwner FindPeerOwner(const sockaddr_in& local, const sockaddr_in& peer);

}  // namespace kestrel::vexdrv::proxy
