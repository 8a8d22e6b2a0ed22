/*
 * Hands messages over to a dispatcher under one lock, with an eventfd mirroring whether messages
 * wait and a condition variable holding Push back at the limit.
 */
#include "winmsg/message_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace kestrel::winmsg::detail {

err::Status MessageQueue::Init() {
  ready_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return ready_.valid() ? err::kSuccess : err::kNotEnoughMemory;
}

bool MessageQueue::Push(QueuedMessage message) {
  std::unique_lock lock(lock_);
  room_.wait(lock, [&] { return closed_ || messages_.size() < kLimit; });
  if (closed_) return false;
  messages_.push_back(std::move(message));
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(ready_.get(), &one, sizeof(one));
  return true;
}

std::vector<QueuedMessage> MessageQueue::TakeAll() {
  std::vector<QueuedMessage> taken;
  {
    // Readiness changes under the lock with the queue, so it is set exactly while messages wait.
    std::lock_guard lock(lock_);
    std::uint64_t count;
    // One read resets the counter whatever its value: three pushes leave 3, and this read brings
    // it to 0. Non-blocking mode lets it return at once on an empty queue.
    [[maybe_unused]] const ssize_t n = read(ready_.get(), &count, sizeof(count));
    taken.reserve(messages_.size());
    for (QueuedMessage& m : messages_) taken.push_back(std::move(m));
    messages_.clear();
  }
  // Emptying the queue makes room for many, so all waiters wake.
  room_.notify_all();
  return taken;
}

void MessageQueue::Close() {
  {
    std::lock_guard lock(lock_);
    closed_ = true;
  }
  room_.notify_all();
}

}  // namespace kestrel::winmsg::detail
