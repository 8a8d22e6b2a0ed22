// Futex waits and wakes on 32-bit words in memory shared between processes,
// and the monotonic deadlines they run to.
#pragma once
#include <time.h>

#include <cstdint>
#include <span>

namespace kestrel::obj::detail {

// The moment a wait of timeout_ms (kInfinite: never) started now runs out.
class Deadline {
 public:
  explicit Deadline(std::uint32_t timeout_ms);

  bool infinite() const { return infinite_; }
  bool Passed() const;
  // The absolute CLOCK_MONOTONIC time; only when not infinite.
  const timespec& at() const { return at_; }
  // The earlier of the deadline and slice_ms from now.
  timespec SoonerOf(std::uint32_t slice_ms) const;

 private:
  bool infinite_ = true;
  timespec at_{};
};

struct FutexWord {
  std::uint32_t* address = nullptr;
  std::uint32_t expected = 0;
};

enum class FutexResult { kWoken, kTimedOut, kFailed };

// Sleeps while every word still holds its expected value, until a wake on one
// of them or until `until` (absolute CLOCK_MONOTONIC; null: no limit). A word
// that already differs returns kWoken at once; so may a signal.
FutexResult FutexWaitAny(std::span<const FutexWord> words, const timespec* until);

// Wakes every thread of every process sleeping on the word.
void FutexWakeAll(std::uint32_t* word);

}  // namespace kestrel::obj::detail
