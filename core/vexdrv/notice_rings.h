// The notices that wait to be fetched: the newest `kNoticeLimit` of them,
// in raising order. Raisers append to a ring of their thread's own, each
// ring with its own lock, so that the loop threads, which raise a notice for
// every URL of a page, share neither a lock nor a cache line. Each ring
// stamps its notices with tags of its own (AlertTags), under its lock, so
// each ring is in tag order; the rings are merged by tag, and the oldest past
// the limit dropped, only when somebody looks (a ring keeps at most the limit
// itself, and the newest of all are among the newest of each ring).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "coredriver/alert_record.h"
#include "vexdrv/spin_mutex.h"
#include "vexdrv/alert_tags.h"

namespace kestrel::vexdrv {

class NoticeRings {
 public:
  static constexpr std::size_t kRings = 16;

  explicit NoticeRings(std::size_t limit);
  NoticeRings(const NoticeRings&) = delete;
  NoticeRings& operator=(const NoticeRings&) = delete;

  // Keeps a copy of the notice (data of at most kAlertDataLimit bytes),
  // stamped with its tag and time.
  void Add(const coredriver::AlertHead& head, std::span<const std::uint8_t> data);

  // Every ring held for a scope, the oldest past the limit dropped.
  class Held {
   public:
    explicit Held(NoticeRings& rings);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    std::size_t size() const { return size_; }
    // The oldest waiting notice; null when none waits.
    const coredriver::AlertRecord* Oldest() const;
    void DropOldest();

   private:
    NoticeRings& rings_;
    std::size_t size_ = 0;
  };

 private:
  struct alignas(64) Ring {
    SpinMutex lock;
    AlertTags tags{0};
    std::unique_ptr<coredriver::AlertRecord[]> records;
    std::size_t first = 0;
    std::size_t count = 0;
  };

  // The ring whose oldest notice is the oldest of all; null when all are empty.
  Ring* OldestRing();

  const std::size_t limit_;
  std::array<Ring, kRings> rings_;  // ring i stamps with tag source i
};

}  // namespace kestrel::vexdrv
