// How the proxy listens, connects upstream and resolves target hosts.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>

#include "vexdrv/host_name_table.h"

namespace kestrel::vexdrv::proxy {

// The address to connect for host:port; false when the name does not resolve.
using Resolver = std::function<bool(const std::string& host, std::uint16_t port, sockaddr_storage* address,
                                    socklen_t* length)>;

// getaddrinfo, the first TCP address.
bool ResolveHost(const std::string& host, std::uint16_t port, sockaddr_storage* address, socklen_t* length);

// `inner`, and the host-name table learns each name that it resolves to an
// IPv4 address (not a host given as an address). The table must outlive it.
Resolver LearningResolver(Resolver inner, HostNameTable& table);

struct ProxyConfig {
  sockaddr_in listen{};          // port 0: any free port
  unsigned threads = 2;          // event loops
  int connect_timeout_ms = 10000;
  std::size_t buffer_limit = 256 * 1024;  // a side stops being read while the other's output is larger
  // The server stops being read while the filter holds more of its data than
  // this (a page waiting for the user's answer); above the filter's own hold
  // bounds, so that the filter always gets the data it waits for.
  std::size_t filter_hold_limit = 1024 * 1024;
  Resolver resolver = ResolveHost;
};

}  // namespace kestrel::vexdrv::proxy
