/*
 * Resolves a host name to a socket address through getaddrinfo, and can wrap any resolver so that
 * the IPv4 answers it gives are also recorded with their host name in a table.
 */
#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include "vexdrv/proxy/proxy_config.h"

namespace kestrel::vexdrv::proxy {

bool ResolveHost(const std::string& host, std::uint16_t port, sockaddr_storage* address, socklen_t* length) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return false;
  // Only the first result is used, the one getaddrinfo sorted to the front. sockaddr_storage has
  // room for an address of either IP family.
  std::memcpy(address, found->ai_addr, found->ai_addrlen);
  *length = found->ai_addrlen;
  freeaddrinfo(found);
  return true;
}

Resolver LearningResolver(Resolver inner, HostNameTable& table) {
  // The table is captured by reference, so it must outlive the returned resolver.
  return [inner = std::move(inner), &table](const std::string& host, std::uint16_t port, sockaddr_storage* address,
                                            socklen_t* length) {
    if (!inner(host, port, address, length)) return false;
    in_addr literal{};
    // A host that is itself an IPv4 literal carries no name to learn.
    if (address->ss_family == AF_INET && inet_pton(AF_INET, host.c_str(), &literal) != 1)
      table.Learn(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr, host);
    return true;
  };
}

}  // namespace kestrel::vexdrv::proxy
