// Results of waiting on mutexes and events.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/win32_errors.h"

namespace kestrel::obj {

// Time-out that never runs out.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

// Most objects one wait takes.
inline constexpr std::size_t kMaximumWaitObjects = 64;

enum class WaitStatus {
  kSignaled,   // the object was taken (an event consumed or seen set, a mutex owned)
  kAbandoned,  // a mutex was taken whose previous owner thread or process ended holding it
  kTimeout,
  kFailed,     // nothing was taken; see error
};

struct WaitResult {
  WaitStatus status = WaitStatus::kFailed;
  // Waiting on several: the object taken (any), or an abandoned mutex (all).
  std::uint32_t index = 0;
  err::Status error = err::kSuccess;
};

}  // namespace kestrel::obj
