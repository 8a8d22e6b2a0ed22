#include "vexdrv/proxy/proxy_server.h"

#include <sys/socket.h>

#include <cerrno>

#include "vexdrv/proxy/event_loop.h"

namespace kestrel::vexdrv::proxy {
namespace {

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
    default:
      return err::kGenFailure;
  }
}

}  // namespace

ProxyServer::ProxyServer(FilterCore& core) : core_(core) {}

ProxyServer::~ProxyServer() { Stop(); }

err::Status ProxyServer::Start(const ProxyConfig& config) {
  if (!loops_.empty()) return err::kAlreadyExists;
  if (config.threads == 0 || !config.resolver) return err::kInvalidParameter;
  config_ = config;
  config_.resolver = LearningResolver(config.resolver, core_.host_names());
  base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return FromErrno(errno);
  const int on = 1;
  setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = config_.listen;
  address.sin_family = AF_INET;
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0)
    return FromErrno(errno);
  socklen_t length = sizeof address;
  getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);

  std::vector<EventLoop*> loops;
  for (unsigned i = 0; i < config_.threads; ++i) {
    loops_.push_back(std::make_unique<EventLoop>(core_, config_, yard_));
    loops.push_back(loops_.back().get());
  }
  for (std::size_t i = 0; i < loops_.size(); ++i) {
    const err::Status status = loops_[i]->Start(i == 0 ? std::move(listener) : base::UniqueFd(), loops);
    if (status != err::kSuccess) {
      Stop();
      return status;
    }
  }
  return err::kSuccess;
}

void ProxyServer::Stop() {
  // The accepting loop first, so that no client is handed to a stopped loop.
  for (auto& loop : loops_) loop->Stop();
  loops_.clear();
  port_ = 0;
}

}  // namespace kestrel::vexdrv::proxy
