#include "vexdrv/notice_rings.h"

#include <sched.h>

#include <cstring>

namespace kestrel::vexdrv {

NoticeRings::NoticeRings(std::size_t limit) : limit_(limit) {
  for (Ring& ring : rings_) ring.records = std::make_unique_for_overwrite<coredriver::AlertRecord[]>(limit_);
}

void NoticeRings::Add(const coredriver::AlertHead& head, std::span<const std::uint8_t> data,
                      std::atomic<std::uint64_t>& tags) {
  const int cpu = sched_getcpu();
  Ring& ring = rings_[cpu < 0 ? 0 : static_cast<std::size_t>(cpu) % kRings];
  std::lock_guard guard(ring.lock);
  std::size_t slot = ring.first;
  if (ring.count == limit_)
    ring.first = (ring.first + 1) % limit_;  // this ring's oldest makes room
  else
    slot = (ring.first + ring.count++) % limit_;
  coredriver::AlertRecord& record = ring.records[slot];
  std::memcpy(&record.head, &head, sizeof(head));
  record.head.core_tag = tags.fetch_add(1, std::memory_order_relaxed);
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
