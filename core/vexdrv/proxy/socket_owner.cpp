#include "vexdrv/proxy/socket_owner.h"

namespace kestrel::vexdrv::proxy {

// The peer's socket sees the addresses the other way round.
SocketOwner FindPeerOwner(const sockaddr_in& local, const sockaddr_in& peer) {
  return FindSocketOwner(SocketTable::kTcp, peer, local);
}

SocketOwner FindPeerOwner(const sockaddr_in6& local, const sockaddr_in6& peer) {
  return FindSocketOwner(SocketTable::kTcp, peer, local);
}

}  // namespace kestrel::vexdrv::proxy
