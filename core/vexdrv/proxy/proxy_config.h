// How the proxy listens, connects upstream and resolves target hosts.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "vexdrv/host_name_table.h"

namespace kestrel::vexdrv::proxy {

// The address to connect for host:port; false when the name does not resolve.
// Runs on a resolver thread of the server and may block.
using Resolver = std::function<bool(const std::string& host, std::uint16_t port, sockaddr_storage* address,
                                    socklen_t* length)>;

// getaddrinfo, the first TCP address (IPv4 or IPv6).
bool ResolveHost(const std::string& host, std::uint16_t port, sockaddr_storage* address, socklen_t* length);

// `inner`, and the host-name table learns each name that it resolves to an
// IPv4 address (not a host given as an address). The table must outlive it.
Resolver LearningResolver(Resolver inner, HostNameTable& table);

class ResolverPool;

struct ProxyConfig {
  sockaddr_in listen{};          // port 0: any free port
  std::optional<sockaddr_in6> listen_ipv6;  // when given, the proxy listens here instead
  // When given, a second listener for connections that the redirect rules
  // send here (transparent mode): their upstream is where they were headed.
  std::optional<sockaddr_in> transparent_listen;
  // The same for redirected IPv6 connections; left out where this machine
  // has no IPv6.
  std::optional<sockaddr_in6> transparent_listen_ipv6;
  std::uint32_t upstream_mark = 0;  // SO_MARK of every upstream socket, 0: none
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 64u);  // event loops: one a core
  unsigned resolver_threads = 4;  // threads that run the resolver
  int connect_timeout_ms = 10000;  // resolving and connecting
  // A request forwarded with no byte of an answer for this long gets 504
  // (browsers wait minutes for a slow server before they give up).
  int response_timeout_ms = 300000;
  // A refused or ended client connection is half-closed and drained so the
  // reply is not lost; a client that never closes its side is closed after this.
  int linger_timeout_ms = 2000;
  // A loop whose work comes in quick succession polls this long before it
  // sleeps (0: never): less latency on each hop, for at most this much CPU
  // time after a round of work; an idle loop never polls.
  int poll_before_sleep_us = 200;
  std::size_t buffer_limit = 256 * 1024;  // a side stops being read while the other's output is larger
  // The server stops being read while the filter holds more of its data than
  // this (a page waiting for the user's answer); above the filter's own hold
  // bounds, so that the filter always gets the data it waits for.
  std::size_t filter_hold_limit = 1024 * 1024;
  Resolver resolver = ResolveHost;

  // Filled in by the server for its sessions.
  std::uint16_t proxy_port = 0;
  std::uint16_t transparent_port = 0;
  std::uint16_t transparent_port_ipv6 = 0;
  std::shared_ptr<ResolverPool> resolvers;
};

}  // namespace kestrel::vexdrv::proxy
