// The messages a window has received and not yet dispatched, in arrival order.
// The window's reader thread fills it; its dispatcher empties it. An eventfd
// is readable while messages wait, for a caller's poll loop.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "base/unique_fd.h"
#include "base/win32_errors.h"

namespace kestrel::winmsg::detail {

struct QueuedMessage {
  std::uint32_t msg = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
  base::UniqueFd reply;  // the sender's reply end, when it waits for the result
};

class MessageQueue {
 public:
  // Messages a window holds before its senders find it full.
  static constexpr std::size_t kLimit = 10000;

  err::Status Init();

  int ready_fd() const { return ready_.get(); }

  // Appends a message, first waiting while the queue is full. False once closed.
  bool Push(QueuedMessage message);

  // Takes every message that waits now (and clears the readiness).
  std::vector<QueuedMessage> TakeAll();

  // Wakes a waiting Push for good; the messages left are dropped with the queue.
  void Close();

 private:
  base::UniqueFd ready_;
  std::mutex lock_;
  std::condition_variable room_;
  std::deque<QueuedMessage> messages_;
  bool closed_ = false;
};

}  // namespace kestrel::winmsg::detail
