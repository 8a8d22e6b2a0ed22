// The explicit HTTP proxy of the core: a listening socket (loopback unless
// configured otherwise) and a few epoll loops, each owning the client
// connections handed to it. Filter modules see every proxied HTTP request
// through the core's connections.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "base/unique_fd.h"
#include "base/win32_errors.h"
#include "vexdrv/filter_core.h"
#include "vexdrv/proxy/proxy_config.h"
#include "vexdrv/proxy/proxy_session.h"

namespace kestrel::vexdrv::proxy {

class EventLoop;

class ProxyServer {
 public:
  // The core must outlive the server.
  explicit ProxyServer(FilterCore& core);
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  // kSuccess; kInvalidParameter for no threads, no resolver or an address
  // not ours; kNotSupported for an address family this machine lacks;
  // kAlreadyExists when started or a port is taken; kAccessDenied for a
  // port we may not bind; kGenFailure otherwise. A transparent IPv6
  // listener that cannot be made for want of IPv6 is left out.
  err::Status Start(const ProxyConfig& config);
  // Closes every client connection and its core connection. Sinks that a
  // filter still holds records for are kept until the server is destroyed,
  // which must come after the filters are unloaded.
  void Stop();
  std::uint16_t port() const { return config_.proxy_port; }
  // The listener for redirected connections, 0 without one.
  std::uint16_t transparent_port() const { return config_.transparent_port; }
  std::uint16_t transparent_port_ipv6() const { return config_.transparent_port_ipv6; }

 private:
  FilterCore& core_;
  ProxyConfig config_;
  SinkYard yard_;
  std::vector<std::unique_ptr<EventLoop>> loops_;
};

}  // namespace kestrel::vexdrv::proxy
