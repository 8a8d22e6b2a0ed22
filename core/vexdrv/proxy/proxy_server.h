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
  // not ours; kAlreadyExists when started or the port is taken;
  // kAccessDenied for a port we may not bind; kGenFailure otherwise.
  err::Status Start(const ProxyConfig& config);
  // Closes every client connection and its core connection. Sinks that a
  // filter still holds records for are kept until the server is destroyed,
  // which must come after the filters are unloaded.
  void Stop();
  std::uint16_t port() const { return port_; }

 private:
  FilterCore& core_;
  ProxyConfig config_;
  SinkYard yard_;
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::uint16_t port_ = 0;
};

}  // namespace kestrel::vexdrv::proxy
