/*
 * Opens the listening sockets, then sets up the resolver pool and the event loops that serve the
 * clients. Start puts the bound ports and the pool into config_ before it creates the loops, which
 * are handed that object, because the sessions look both up there. Stop takes the loops down
 * before the pool, and Start also uses it to clean up when a step fails.
 */
#include "vexdrv/proxy/proxy_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "vexdrv/proxy/event_loop.h"
#include "vexdrv/proxy/resolver_pool.h"

namespace kestrel::vexdrv::proxy {
namespace {

// Start depends on two of these results: kNotSupported and kInvalidParameter let it go on without
// the redirected IPv6 listener.
err::Status FromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return err::kAccessDenied;
    case EADDRINUSE:
      return err::kAlreadyExists;
    case EADDRNOTAVAIL:
    case EINVAL:
      return err::kInvalidParameter;
    case EAFNOSUPPORT:
      return err::kNotSupported;
    default:
      return err::kGenFailure;
  }
}

// A bound, listening, non-blocking socket, or why not.
err::Status Listen(const sockaddr* address, socklen_t length, base::UniqueFd* out, std::uint16_t* port) {
  base::UniqueFd listener(::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return FromErrno(errno);
  const int on = 1;
  setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Without this an IPv6 wildcard listener could also claim IPv4 and collide with an IPv4 listener
  // on the same port.
  if (address->sa_family == AF_INET6) setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  // errno is read before listener is destroyed, since closing the socket could change it.
  if (::bind(listener.get(), address, length) != 0 || ::listen(listener.get(), SOMAXCONN) != 0) return FromErrno(errno);
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  // For port 0 the kernel picks a free port, so the number has to be read back from the bound
  // socket.
  getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_length);
  *port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                            : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
  *out = std::move(listener);
  return err::kSuccess;
}

}  // namespace

ProxyServer::ProxyServer(FilterCore& core) : core_(core) {}

ProxyServer::~ProxyServer() { Stop(); }

err::Status ProxyServer::Start(const ProxyConfig& config) {
  // Loops remain from a successful Start until Stop, so they serve as the started flag.
  if (!loops_.empty()) return err::kAlreadyExists;
  if (config.threads == 0 || config.resolver_threads == 0 || !config.resolver) return err::kInvalidParameter;
  config_ = config;
  // The proxy's own listener first, then those for redirected connections.
  std::vector<base::UniqueFd> listeners(1);
  err::Status status = err::kSuccess;
  if (config_.listen_ipv6) {
    sockaddr_in6 address = *config_.listen_ipv6;
    address.sin6_family = AF_INET6;
    status = Listen(reinterpret_cast<const sockaddr*>(&address), sizeof address, &listeners[0], &config_.proxy_port);
  } else {
    sockaddr_in address = config_.listen;
    address.sin_family = AF_INET;
    status = Listen(reinterpret_cast<const sockaddr*>(&address), sizeof address, &listeners[0], &config_.proxy_port);
  }
  if (status == err::kSuccess && config_.transparent_listen) {
    sockaddr_in address = *config_.transparent_listen;
    address.sin_family = AF_INET;
    listeners.emplace_back();
    status = Listen(reinterpret_cast<const sockaddr*>(&address), sizeof address, &listeners.back(),
                    &config_.transparent_port);
  }
  if (status == err::kSuccess && config_.transparent_listen_ipv6) {
    sockaddr_in6 address = *config_.transparent_listen_ipv6;
    address.sin6_family = AF_INET6;
    // Kept apart until it works: an empty entry in listeners could raise the loop count below for
    // nothing.
    base::UniqueFd listener;
    status = Listen(reinterpret_cast<const sockaddr*>(&address), sizeof address, &listener,
                    &config_.transparent_port_ipv6);
    if (status == err::kSuccess) listeners.push_back(std::move(listener));
    // Without IPv6 here there is nothing to redirect.
    if (status == err::kNotSupported || status == err::kInvalidParameter) status = err::kSuccess;
  }
  if (status != err::kSuccess) {
    Stop();
    return status;
  }
  config_.resolvers = std::make_shared<ResolverPool>(LearningResolver(config.resolver, core_.host_names()),
                                                     config_.resolver_threads);

  // Each listener is accepted on a loop of its own; clients go to all loops in turn.
  const std::size_t count = std::max<std::size_t>(config_.threads, listeners.size());
  std::vector<EventLoop*> loops;
  for (std::size_t i = 0; i < count; ++i) {
    loops_.push_back(std::make_unique<EventLoop>(core_, config_, yard_));
    loops.push_back(loops_.back().get());
  }
  // Starting waits until all loops exist, as each gets the full list. The raw pointers stay valid
  // when loops_ grows, because the vector moves only the owning pointers.
  for (std::size_t i = 0; i < loops_.size(); ++i) {
    status = loops_[i]->Start(i < listeners.size() ? std::move(listeners[i]) : base::UniqueFd(), loops);
    if (status != err::kSuccess) {
      // This also stops loops that were never started.
      Stop();
      return status;
    }
  }
  return err::kSuccess;
}

void ProxyServer::Stop() {
  // The accepting loops first, so that no client is handed to a stopped loop.
  for (auto& loop : loops_) loop->Stop();
  // Destroyed only once all have stopped, because each was given pointers to the others.
  loops_.clear();
  // After the sessions: none waits for a lookup any more.
  config_.resolvers.reset();
  config_.proxy_port = 0;
  config_.transparent_port = 0;
}

}  // namespace kestrel::vexdrv::proxy
