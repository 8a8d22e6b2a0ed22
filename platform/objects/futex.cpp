#include "objects/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "objects/wait_result.h"

namespace kestrel::obj::detail {
namespace {

constexpr long kNanosPerSecond = 1'000'000'000;

timespec Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

timespec Plus(timespec t, std::uint32_t ms) {
  t.tv_sec += ms / 1000;
  t.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000;
  if (t.tv_nsec >= kNanosPerSecond) {
    t.tv_sec += 1;
    t.tv_nsec -= kNanosPerSecond;
  }
  return t;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

Deadline::Deadline(std::uint32_t timeout_ms) : infinite_(timeout_ms == kInfinite) {
  if (!infinite_) at_ = Plus(Now(), timeout_ms);
}

bool Deadline::Passed() const { return !infinite_ && !Before(Now(), at_); }

timespec Deadline::SoonerOf(std::uint32_t slice_ms) const {
  const timespec slice = Plus(Now(), slice_ms);
  return infinite_ || Before(slice, at_) ? slice : at_;
}

FutexResult FutexWaitAny(std::span<const FutexWord> words, const timespec* until) {
  futex_waitv waiters[kMaximumWaitObjects] = {};
  if (words.empty() || words.size() > kMaximumWaitObjects) return FutexResult::kFailed;
  for (std::size_t i = 0; i < words.size(); ++i) {
    waiters[i].val = words[i].expected;
    waiters[i].uaddr = reinterpret_cast<std::uintptr_t>(words[i].address);
    waiters[i].flags = FUTEX_32;  // shared: no FUTEX_PRIVATE_FLAG
  }
  const long rc = syscall(SYS_futex_waitv, waiters, static_cast<unsigned>(words.size()), 0u, until, CLOCK_MONOTONIC);
  if (rc >= 0) return FutexResult::kWoken;
  switch (errno) {
    case EAGAIN:  // a word had changed already
    case EINTR: return FutexResult::kWoken;
    case ETIMEDOUT: return FutexResult::kTimedOut;
    default: return FutexResult::kFailed;
  }
}

void FutexWakeAll(std::uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

}  // namespace kestrel::obj::detail
