// One epoll loop of the proxy on its own thread: the sessions it owns, the
// listening socket when it has it (new clients are spread over the loops),
// and an eventfd through which other threads hand it clients and wake its
// sessions.
#pragma once
#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/unique_fd.h"
#include "base/win32_errors.h"
#include "vexdrv/proxy/proxy_session.h"

namespace kestrel::vexdrv::proxy {

class EventLoop : public SessionHost {
 public:
  EventLoop(FilterCore& core, const ProxyConfig& config, SinkYard& yard);
  ~EventLoop() override;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The listener (if valid) is accepted here and its clients handed to `loops` in turn.
  err::Status Start(base::UniqueFd listener, std::vector<EventLoop*> loops);
  // Ends every session and the thread.
  void Stop();
  // Takes a client; callable from any thread.
  void Adopt(base::UniqueFd client);

  void Watch(std::uint64_t id, int fd, bool upstream, std::uint32_t events) override;
  void Forget(int fd) override;
  std::function<void()> Waker(std::uint64_t id) override;
  OwnedBytes& ReadBlock(std::size_t capacity) override;

 private:
  void Run();
  void Signal();
  void Accept();
  void TakeHandedOver();
  void Dispatch(std::uint64_t key, std::uint32_t events);
  // Runs `call` on session `id` if it is still there, then reaps it.
  template <typename Call>
  void RunSession(std::uint64_t id, Call call);
  // After a session ran: removes it when finished, else files its deadline.
  // A filed time may come before the deadline (it then fires for nothing and
  // is filed again), never after it: most requests move the deadline later
  // and end it, and neither touches the timers.
  void Reap(std::uint64_t id);
  void RunTimers(Clock::time_point now);
  // Out of descriptors: the listener rests for a moment instead of waking the loop at once again.
  void PauseListener(Clock::time_point now);
  int WaitMs(Clock::time_point now) const;
  // epoll_wait, after a short poll while work comes in quick succession.
  int Wait(epoll_event* events, int size);

  FilterCore& core_;
  const ProxyConfig& config_;
  SinkYard& yard_;
  base::UniqueFd epoll_;
  base::UniqueFd wake_;
  base::UniqueFd listener_;
  std::vector<EventLoop*> loops_;
  std::size_t next_loop_ = 0;
  std::thread thread_;

  // Loop thread only.
  std::unordered_map<std::uint64_t, std::unique_ptr<Session>> sessions_;
  std::unordered_map<int, std::uint32_t> watched_;
  std::uint64_t next_id_ = 1;
  OwnedBytes read_block_;
  std::set<std::pair<Clock::time_point, std::uint64_t>> timers_;
  std::unordered_map<std::uint64_t, Clock::time_point> timer_of_;
  std::optional<Clock::time_point> listener_paused_until_;
  bool poll_next_ = false;  // the last wait ended with work within the poll time

  // Sessions woken on the loop's own thread (the filter released data while
  // the loop called into it): run again before the loop waits, with no
  // eventfd round. The session that is running is not: each of its calls
  // ends by writing out and watching what its buffers hold.
  void RunWokenHere();
  std::atomic<std::thread::id> loop_thread_{};
  std::uint64_t running_ = 0;  // the session in a call, 0 for none
  std::vector<std::uint64_t> woken_here_;
  std::vector<std::uint64_t> woken_scratch_;  // keeps its room between rounds

  std::mutex lock_;
  std::vector<base::UniqueFd> adopted_;
  std::unordered_set<std::uint64_t> woken_;
  bool stopping_ = false;
};

}  // namespace kestrel::vexdrv::proxy
