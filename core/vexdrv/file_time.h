// The time stamps of what the core hands to user mode: FILETIME, UTC, on the
// clock that stamps queued events.
#pragma once
#include <time.h>

#include <cstdint>

#include "report/event_time.h"

namespace kestrel::vexdrv {

using eventlog::FileTimeNow;
using eventlog::kFileTimeOfUnixEpoch;

// One moment on two clocks: `order` on the monotonic clock, which never goes
// back on any CPU, so it orders what threads stamp one after the other;
// `file_time` as FILETIME.
struct TimeStamp {
  std::uint64_t order;  // nanoseconds
  std::uint64_t file_time;
};

namespace detail {

inline std::int64_t Nanoseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace detail

// Both from one clock read: the wall clock runs at the monotonic clock's
// rate and moves against it only when it is set, so each thread keeps their
// distance and measures it anew once a millisecond; a wall clock that is set
// shows in the stamps of a thread within that millisecond. The distance is
// read between two monotonic reads, to within half their gap: up to 100 ns,
// or the narrowest of a few tries when preemptions widen them.
inline TimeStamp TimeStampNow() {
  constexpr std::int64_t kRemeasureNs = 1'000'000;
  constexpr std::int64_t kSharpNs = 200;
  constexpr int kTries = 4;
  thread_local std::int64_t distance = 0;
  thread_local std::int64_t measured_at = INT64_MIN / 2;
  std::int64_t now = detail::Nanoseconds(CLOCK_MONOTONIC);
  if (now - measured_at >= kRemeasureNs) {
    std::int64_t narrowest = INT64_MAX;
    for (int i = 0; i < kTries && narrowest > kSharpNs; ++i) {
      const std::int64_t wall = detail::Nanoseconds(CLOCK_REALTIME);
      const std::int64_t after = detail::Nanoseconds(CLOCK_MONOTONIC);
      if (after - now < narrowest) {
        narrowest = after - now;
        distance = wall - (now + narrowest / 2);
      }
      now = after;
    }
    measured_at = now;
  }
  return {static_cast<std::uint64_t>(now),
          kFileTimeOfUnixEpoch + static_cast<std::uint64_t>((now + distance) / 100)};
}

}  // namespace kestrel::vexdrv
