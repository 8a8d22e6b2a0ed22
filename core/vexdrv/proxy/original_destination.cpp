#include "vexdrv/proxy/original_destination.h"

// The C library's header first: the kernel's headers then leave its types alone.
#include <netinet/in.h>
#include <linux/netfilter_ipv4.h>
#include <linux/netfilter_ipv6/ip6_tables.h>

namespace kestrel::vexdrv::proxy {

bool OriginalDestination(int fd, sockaddr_storage* address, socklen_t* length) {
  sockaddr_storage local{};
  socklen_t local_length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) return false;
  socklen_t size = sizeof *address;
  const bool ipv6 = local.ss_family == AF_INET6;
  if (getsockopt(fd, ipv6 ? SOL_IPV6 : SOL_IP, ipv6 ? IP6T_SO_ORIGINAL_DST : SO_ORIGINAL_DST, address, &size) != 0)
    return false;
  // The kernel leaves the size as it was given.
  *length = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  return address->ss_family == (ipv6 ? AF_INET6 : AF_INET);
}

}  // namespace kestrel::vexdrv::proxy
