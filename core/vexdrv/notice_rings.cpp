#include "vexdrv/notice_rings.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace kestrel::vexdrv {
namespace {

// Each thread keeps to one ring, dealt out in turn as threads first raise:
// the loop threads, fewer than the rings, each own a ring and its lock's
// cache line, where a ring by CPU would be shared whenever the scheduler
// moves a thread or two CPUs map to one ring.
std::size_t RingOfThisThread() {
  static std::atomic<std::size_t> next_ring{0};
  thread_local const std::size_t ring = next_ring.fetch_add(1, std::memory_order_relaxed) % NoticeRings::kRings;
  return ring;
}

}  // namespace

NoticeRings::NoticeRings(std::size_t limit) : limit_(limit) {
  static_assert(kRings < AlertTags::kSources, "a source is left for the prompts");
  for (std::size_t i = 0; i < kRings; ++i) {
    rings_[i].records = std::make_unique_for_overwrite<coredriver::AlertRecord[]>(limit_);
    rings_[i].tags = AlertTags(i);
  }
}

void NoticeRings::Add(const coredriver::AlertHead& head, std::span<const std::uint8_t> data) {
  Ring& ring = rings_[RingOfThisThread()];
  std::lock_guard guard(ring.lock);
  std::size_t slot = ring.first;
  if (ring.count == limit_) {
    if (++ring.first == limit_) ring.first = 0;  // this ring's oldest makes room
  } else {
    slot += ring.count++;
    if (slot >= limit_) slot -= limit_;
  }
  coredriver::AlertRecord& record = ring.records[slot];
  std::memcpy(&record.head, &head, sizeof(head));
  ring.tags.Stamp(record.head);
  if (!data.empty()) std::memcpy(record.data, data.data(), data.size());
}

NoticeRings::Ring* NoticeRings::OldestRing() {
  Ring* oldest = nullptr;
  for (Ring& ring : rings_) {
    if (ring.count == 0) continue;
    if (!oldest || ring.records[ring.first].head.core_tag < oldest->records[oldest->first].head.core_tag)
      oldest = &ring;
  }
  return oldest;
}

NoticeRings::Held::Held(NoticeRings& rings) : rings_(rings) {
  for (Ring& ring : rings_.rings_) {
    ring.lock.lock();
    size_ += ring.count;
  }
  while (size_ > rings_.limit_) DropOldest();
}

NoticeRings::Held::~Held() {
  for (auto ring = rings_.rings_.rbegin(); ring != rings_.rings_.rend(); ++ring) ring->lock.unlock();
}

const coredriver::AlertRecord* NoticeRings::Held::Oldest() const {
  const Ring* ring = rings_.OldestRing();
  return ring ? &ring->records[ring->first] : nullptr;
}

void NoticeRings::Held::DropOldest() {
  Ring* ring = rings_.OldestRing();
  if (!ring) return;
  ring->first = (ring->first + 1) % rings_.limit_;
  --ring->count;
  --size_;
}

}  // namespace kestrel::vexdrv
