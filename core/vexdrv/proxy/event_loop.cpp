#include "vexdrv/proxy/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace kestrel::vexdrv::proxy {
namespace {

// Keys of the epoll entries: a session's id twice plus the side, or these.
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};
constexpr std::uint64_t kListenKey = kWakeKey - 1;

}  // namespace

EventLoop::EventLoop(FilterCore& core, const ProxyConfig& config, SinkYard& yard)
    : core_(core), config_(config), yard_(yard) {}

EventLoop::~EventLoop() { Stop(); }

err::Status EventLoop::Start(base::UniqueFd listener, std::vector<EventLoop*> loops) {
  epoll_.Reset(epoll_create1(EPOLL_CLOEXEC));
  wake_.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!epoll_.valid() || !wake_.valid()) return err::kNotEnoughMemory;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeKey;
  epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event);
  listener_ = std::move(listener);
  loops_ = std::move(loops);
  if (listener_.valid()) {
    event.data.u64 = kListenKey;
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &event);
  }
  thread_ = std::thread([this] { Run(); });
  return err::kSuccess;
}

void EventLoop::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  Signal();
  thread_.join();
}

void EventLoop::Adopt(base::UniqueFd client) {
  {
    std::lock_guard guard(lock_);
    adopted_.push_back(std::move(client));
  }
  Signal();
}

void EventLoop::Signal() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

std::function<void()> EventLoop::Waker(std::uint64_t id) {
  return [this, id] {
    {
      std::lock_guard guard(lock_);
      woken_.insert(id);
    }
    Signal();
  };
}

void EventLoop::Watch(std::uint64_t id, int fd, bool upstream, std::uint32_t events) {
  const auto found = watched_.find(fd);
  if (found != watched_.end() && found->second == events) return;
  epoll_event event{};
  event.events = events;
  event.data.u64 = id * 2 + (upstream ? 1 : 0);
  epoll_ctl(epoll_.get(), found == watched_.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
  watched_[fd] = events;
}

void EventLoop::Forget(int fd) {
  if (watched_.erase(fd)) epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::Accept() {
  for (;;) {
    base::UniqueFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!client.valid()) return;
    EventLoop* loop = loops_[next_loop_++ % loops_.size()];
    loop->Adopt(std::move(client));
  }
}

void EventLoop::TakeHandedOver() {
  std::vector<base::UniqueFd> adopted;
  std::unordered_set<std::uint64_t> woken;
  {
    std::lock_guard guard(lock_);
    adopted.swap(adopted_);
    woken.swap(woken_);
  }
  std::uint64_t counter = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &counter, sizeof counter);
  for (auto& client : adopted) {
    sockaddr_in local{}, peer{};
    socklen_t local_length = sizeof local, peer_length = sizeof peer;
    getsockname(client.get(), reinterpret_cast<sockaddr*>(&local), &local_length);
    getpeername(client.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length);
    const std::uint64_t id = next_id_++;
    auto session = std::make_unique<Session>(*this, id, core_, config_, yard_, std::move(client), local, peer);
    Session* raw = session.get();
    sessions_.emplace(id, std::move(session));
    raw->Start();
    woken.erase(id);
  }
  for (const std::uint64_t id : woken) {
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) continue;
    found->second->OnWake();
    Reap(id);
  }
  yard_.Purge();
}

void EventLoop::Dispatch(std::uint64_t key, std::uint32_t events) {
  const std::uint64_t id = key / 2;
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  if (key % 2)
    found->second->OnUpstream(events);
  else
    found->second->OnClient(events);
  Reap(id);
}

void EventLoop::Reap(std::uint64_t id) {
  const auto found = sessions_.find(id);
  if (found != sessions_.end() && found->second->finished()) sessions_.erase(found);
}

void EventLoop::Run() {
  epoll_event events[64];
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (stopping_) break;
    }
    // The nearest connect deadline bounds the wait.
    int timeout = -1;
    const Clock::time_point now = Clock::now();
    for (const auto& [id, session] : sessions_) {
      if (const auto deadline = session->deadline()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
        const int wait = static_cast<int>(std::max<std::int64_t>(0, left));
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
      }
    }
    const int count = epoll_wait(epoll_.get(), events, 64, timeout);
    for (int i = 0; i < count; ++i) {
      const std::uint64_t key = events[i].data.u64;
      if (key == kWakeKey)
        TakeHandedOver();
      else if (key == kListenKey)
        Accept();
      else
        Dispatch(key, events[i].events);
    }
    const Clock::time_point later = Clock::now();
    std::vector<std::uint64_t> ids;
    for (const auto& [id, session] : sessions_)
      if (session->deadline() && *session->deadline() <= later) ids.push_back(id);
    for (const std::uint64_t id : ids) {
      sessions_.at(id)->OnTime(later);
      Reap(id);
    }
  }
  sessions_.clear();
  yard_.Purge();
}

}  // namespace kestrel::vexdrv::proxy
