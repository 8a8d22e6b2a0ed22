// The tags that order the broker's alerts, notices and prompts alike: the
// monotonic clock's nanoseconds at raising, above the number of the source
// that stamped them (a notice ring, or the prompts), so that no two sources
// give the same tag, and a source's tags rise even when the clock has not
// moved. Raises that follow one another, on any threads, get rising tags
// (the clock moves on in the nanoseconds that a hand-over between threads,
// or a clock read itself, takes), without a counter that every raising
// thread would write.
#pragma once
#include <cstdint>

#include "coredriver/alert_record.h"
#include "vexdrv/file_time.h"

namespace kestrel::vexdrv {

class AlertTags {
 public:
  static constexpr unsigned kSourceBits = 5;
  static constexpr std::uint64_t kSources = 1u << kSourceBits;

  // `source` below kSources.
  explicit AlertTags(std::uint64_t source) : source_(source) {}

  // Sets the tag and the time of `head`; called under the source's lock.
  void Stamp(coredriver::AlertHead& head) {
    const TimeStamp now = TimeStampNow();
    last_ = now.order > last_ ? now.order : last_ + 1;
    head.core_tag = last_ << kSourceBits | source_;
    head.time = now.file_time;
  }

 private:
  std::uint64_t source_;
  std::uint64_t last_ = 0;
};

}  // namespace kestrel::vexdrv
