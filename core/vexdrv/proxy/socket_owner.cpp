/*
 * Names the program behind an accepted loopback connection by searching the TCP table for the
 * peer's own socket, whose local address is what our side sees as the peer.
 */
#include "vexdrv/proxy/socket_owner.h"

namespace kestrel::vexdrv::proxy {

// The peer's socket sees the addresses the other way round.
SocketOwner FindPeerOwner(const sockaddr_in& local, const sockaddr_in& peer) {
  return FindSocketOwner(SocketTable::kTcp, peer, local);
}

SocketOwner FindPeerOwner(const sockaddr_in6& local, const sockaddr_in6& peer) {
  return FindSocketOwner(SocketTable::kTcp, peer, local);
}

SocketOwner FindPeerOwner(const sockaddr_storage& local, const sockaddr_storage& peer) {
  // The casts below read both addresses as one family, so a mixed pair is answered as unknown.
  if (local.ss_family != peer.ss_family) return {};
  if (local.ss_family == AF_INET)
    return FindPeerOwner(reinterpret_cast<const sockaddr_in&>(local), reinterpret_cast<const sockaddr_in&>(peer));
  if (local.ss_family == AF_INET6)
    return FindPeerOwner(reinterpret_cast<const sockaddr_in6&>(local), reinterpret_cast<const sockaddr_in6&>(peer));
  return {};
}

}  // namespace kestrel::vexdrv::proxy
