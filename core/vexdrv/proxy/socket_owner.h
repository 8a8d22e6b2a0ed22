// The program at the other end of an accepted loopback TCP connection, IPv4
// or IPv6.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include "vexdrv/socket_owner.h"

namespace kestrel::vexdrv::proxy {

using vexdrv::SocketOwner;

// `local` and `peer` as getsockname()/getpeername() report them for our side.
SocketOwner FindPeerOwner(const sockaddr_in& local, const sockaddr_in& peer);
SocketOwner FindPeerOwner(const sockaddr_in6& local, const sockaddr_in6& peer);
// Either of them, by the family; unknown for another family.
SocketOwner FindPeerOwner(const sockaddr_storage& local, const sockaddr_storage& peer);

}  // namespace kestrel::vexdrv::proxy
