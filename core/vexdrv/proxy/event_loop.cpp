#include "vexdrv/proxy/event_loop.h"

#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "vexdrv/event_batch.h"

namespace kestrel::vexdrv::proxy {
namespace {

// Keys of the epoll entries: a session's id twice plus the side, or these.
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};
constexpr std::uint64_t kListenKey = kWakeKey - 1;
constexpr auto kListenerPause = std::chrono::milliseconds(100);

void WatchListener(int epoll, int listener) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kListenKey;
  epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);
}

}  // namespace

template <typename Call>
void EventLoop::RunSession(std::uint64_t id, Call call) {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  running_ = id;
  call(*found->second);
  running_ = 0;
  Reap(id);
}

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
  if (listener_.valid()) WatchListener(epoll_.get(), listener_.get());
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
    if (std::this_thread::get_id() == loop_thread_.load(std::memory_order_relaxed)) {
      if (id != running_) woken_here_.push_back(id);
      return;
    }
    {
      std::lock_guard guard(lock_);
      woken_.insert(id);
    }
    Signal();
  };
}

OwnedBytes& EventLoop::ReadBlock(std::size_t capacity) {
  if (read_block_.capacity() != capacity) read_block_ = OwnedBytes(capacity);
  read_block_.resize(0);
  return read_block_;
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
    if (!client.valid()) {
      // The pending client stays queued, and the listener stays readable.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) PauseListener(Clock::now());
      return;
    }
    EventLoop* loop = loops_[next_loop_++ % loops_.size()];
    loop->Adopt(std::move(client));
  }
}

void EventLoop::TakeHandedOver() {
  // The count is read before the lists are taken: a wake that comes in
  // between stays counted, and the loop comes back for it.
  std::uint64_t counter = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &counter, sizeof counter);
  std::vector<base::UniqueFd> adopted;
  std::unordered_set<std::uint64_t> woken;
  {
    std::lock_guard guard(lock_);
    adopted.swap(adopted_);
    woken.swap(woken_);
  }
  for (auto& client : adopted) {
    sockaddr_storage local{}, peer{};
    socklen_t local_length = sizeof local, peer_length = sizeof peer;
    getsockname(client.get(), reinterpret_cast<sockaddr*>(&local), &local_length);
    getpeername(client.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length);
    const std::uint64_t id = next_id_++;
    sessions_.emplace(id, std::make_unique<Session>(*this, id, core_, config_, yard_, std::move(client), local, peer));
    RunSession(id, [](Session& session) { session.Start(); });
    woken.erase(id);
  }
  for (const std::uint64_t id : woken) RunSession(id, [](Session& session) { session.OnWake(); });
  yard_.Purge();
}

void EventLoop::RunWokenHere() {
  while (!woken_here_.empty()) {
    // Wakes during this round go to the other list.
    woken_scratch_.swap(woken_here_);
    std::sort(woken_scratch_.begin(), woken_scratch_.end());
    woken_scratch_.erase(std::unique(woken_scratch_.begin(), woken_scratch_.end()), woken_scratch_.end());
    for (const std::uint64_t id : woken_scratch_) RunSession(id, [](Session& session) { session.OnWake(); });
    woken_scratch_.clear();
  }
}

void EventLoop::Dispatch(std::uint64_t key, std::uint32_t events) {
  RunSession(key / 2, [key, events](Session& session) {
    if (key % 2)
      session.OnUpstream(events);
    else
      session.OnClient(events);
  });
}

void EventLoop::PauseListener(Clock::time_point now) {
  epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listener_.get(), nullptr);
  listener_paused_until_ = now + kListenerPause;
}

void EventLoop::Reap(std::uint64_t id) {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  const auto filed = timer_of_.find(id);
  if (found->second->finished()) {
    sessions_.erase(found);
    if (filed != timer_of_.end()) {
      timers_.erase({filed->second, id});
      timer_of_.erase(filed);
    }
    return;
  }
  const std::optional<Clock::time_point> due = found->second->deadline();
  if (!due || (filed != timer_of_.end() && filed->second <= *due)) return;
  if (filed != timer_of_.end()) {
    timers_.erase({filed->second, id});
    filed->second = *due;
  } else {
    timer_of_.emplace(id, *due);
  }
  timers_.emplace(*due, id);
}

void EventLoop::RunTimers(Clock::time_point now) {
  // Taken off before the sessions run: each is filed again with its deadline, if it still has one.
  std::vector<std::uint64_t> due;
  while (!timers_.empty() && timers_.begin()->first <= now) {
    due.push_back(timers_.begin()->second);
    timer_of_.erase(timers_.begin()->second);
    timers_.erase(timers_.begin());
  }
  for (const std::uint64_t id : due) RunSession(id, [now](Session& session) { session.OnTime(now); });
  if (listener_paused_until_ && *listener_paused_until_ <= now) {
    listener_paused_until_.reset();
    WatchListener(epoll_.get(), listener_.get());
  }
}

int EventLoop::WaitMs(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  if (!timers_.empty()) next = timers_.begin()->first;
  if (listener_paused_until_ && (!next || *listener_paused_until_ < *next)) next = listener_paused_until_;
  if (!next) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

int EventLoop::Wait(epoll_event* events, int size) {
  // A loop whose work comes in quick succession polls for a moment before
  // it sleeps: the answer to a request it forwarded to a nearby server, or
  // the client's next request, often comes within that time, and a sleeping
  // thread costs a wake-up on every hop. Each poll gives way to the threads
  // waiting for this core, which on a busy machine are often the ones that
  // answer. Once work stops coming that soon (a distant server, a machine
  // too busy to answer quickly, no traffic) the loop sleeps at once.
  const auto start = Clock::now();
  const auto window = std::chrono::microseconds(config_.poll_before_sleep_us);
  int count = 0;
  if (poll_next_) {
    do {
      count = epoll_wait(epoll_.get(), events, size, 0);
      if (count != 0) break;
      sched_yield();
    } while (Clock::now() - start < window);
  }
  if (count == 0) count = epoll_wait(epoll_.get(), events, size, WaitMs(Clock::now()));
  poll_next_ = window.count() > 0 && count > 0 && Clock::now() - start <= window;
  return count;
}

void EventLoop::Run() {
  loop_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  epoll_event events[64];
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (stopping_) break;
    }
    const int count = Wait(events, 64);
    // What the filters report in this round is queued at its end.
    const EventBatch batch;
    for (int i = 0; i < count; ++i) {
      const std::uint64_t key = events[i].data.u64;
      if (key == kWakeKey)
        TakeHandedOver();
      else if (key == kListenKey)
        Accept();
      else
        Dispatch(key, events[i].events);
      RunWokenHere();
    }
    RunTimers(Clock::now());
    RunWokenHere();
  }
  sessions_.clear();
  yard_.Purge();
}

}  // namespace kestrel::vexdrv::proxy
