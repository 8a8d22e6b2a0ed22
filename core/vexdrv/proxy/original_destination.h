// Where a redirected connection was headed before the redirect took it to
// the transparent listener, from connection tracking.
#pragma once
#include <sys/socket.h>

namespace kestrel::vexdrv::proxy {

// The original destination of the accepted socket fd (IPv4 or IPv6); false
// when connection tracking knows none.
bool OriginalDestination(int fd, sockaddr_storage* address, socklen_t* length);

}  // namespace kestrel::vexdrv::proxy
