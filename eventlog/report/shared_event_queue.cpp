#include "report/shared_event_queue.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "config/log_control_block_location.h"
#include "report/event_time.h"
#include "ring/event_record.h"
#include "ring/ring.h"

namespace kestrel::eventlog {

namespace {

// Holders keep the mutex for a few records or one take of a drain, a few
// microseconds, so a taker tries again, backing off, for about as long
// before it sleeps in the mutex: under contention the sleeps and their
// wake-ups cost more than the waits. Without contention the first try takes
// the mutex, and no clock is read for a deadline.
constexpr int kTries = 12;
constexpr int kFirstPauses = 4;
constexpr int kMaxDoublings = 4;

void Pause(int times) {
  for (int i = 0; i < times; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
}

obj::WaitStatus TakeSoon(const obj::Mutex& mutex) {
  obj::WaitStatus status = mutex.Wait(0).status;
  for (int i = 0; i < kTries && status == obj::WaitStatus::kTimeout; ++i) {
    Pause(kFirstPauses << std::min(i, kMaxDoublings));
    status = mutex.Wait(0).status;
  }
  return status;
}

}  // namespace

// Holds the queue's mutex for a scope. A mutex abandoned by a process that
// died holding it counts as taken once the ring has been checked: appends
// and pops publish their cursor last, so the ring is whole, but damage from
// elsewhere is cut here rather than met by every later drain.
class QueueLock {
 public:
  explicit QueueLock(const SharedEventQueue& queue) : mutex_(queue.lock_) {
    obj::WaitStatus status = TakeSoon(mutex_);
    if (status == obj::WaitStatus::kTimeout) status = mutex_.Wait(kEventQueueLockTimeoutMs).status;
    held_ = status == obj::WaitStatus::kSignaled || status == obj::WaitStatus::kAbandoned;
    if (status == obj::WaitStatus::kAbandoned && RingRepair(queue.ring_) == RingRepairResult::kUnusable) {
      RingInit(queue.ring_, 0);
    }
  }
  ~QueueLock() {
    if (held_) mutex_.Release();
  }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;
  bool held() const { return held_; }

 private:
  const obj::Mutex& mutex_;
  bool held_ = false;
};

namespace {

constexpr std::uint32_t kMaxLogId = 15;
constexpr std::uint32_t kMaxEventType = 31;
constexpr std::uint32_t kMinMessageId = 1000;

RingHeader* HeaderOf(std::span<std::byte> ring) { return reinterpret_cast<RingHeader*>(ring.data()); }

// The header a new queue gets, with any head and tail that lie in the ring.
bool QueueHeaderSound(std::span<const std::byte> ring) {
  RingHeader header{};
  std::memcpy(&header, ring.data(), sizeof(header));
  return header.flags == 0 && header.capacity == kEventQueueCapacity && header.limit == kEventQueueCapacity - 4 &&
         header.head < kEventQueueCapacity && header.tail < kEventQueueCapacity && header.head % 2 == 0 &&
         header.tail % 2 == 0;
}

}  // namespace

bool IsQueueableRecord(std::span<const std::byte> record) {
  if (!IsFramedRecord(record) || !EventRecordArguments(record)) return false;
  const auto head = ReadEventRecordHead(record);
  return head->length == record.size() && head->log_id <= kMaxLogId && head->event_type <= kMaxEventType &&
         head->message_id >= kMinMessageId;
}

void StampQueuedRecord(std::span<std::byte> record) {
  SetEventRecordSequence(record, 0);
  const std::uint64_t time = FileTimeNow();
  if (record.size() >= offsetof(EventRecord, time) + sizeof(time)) {
    std::memcpy(record.data() + offsetof(EventRecord, time), &time, sizeof(time));
  }
}

SharedEventQueue::SharedEventQueue(std::span<std::byte> block, const obj::Mutex& lock)
    : registrations_(reinterpret_cast<std::uint32_t*>(block.data() + kEventQueueControlOffset +
                                                       offsetof(EventQueueControl, logging_registrations))),
      ring_(block.subspan(kEventQueueOffset, kEventQueueRegionSize)),
      lock_(lock) {}

err::Status SharedEventQueue::Prepare(bool keep_sound) {
  QueueLock lock(*this);
  if (!lock.held()) return err::kTimeout;
  if (!keep_sound || !QueueHeaderSound(ring_)) RingInit(ring_, 0);
  return err::kSuccess;
}

QueueOutcome SharedEventQueue::Append(std::span<const std::byte> record) {
  QueueOutcome outcome;
  if (!IsQueueableRecord(record)) return outcome;
  std::byte copy[kMaxRecordLength];
  std::memcpy(copy, record.data(), record.size());
  const std::span<std::byte> stamped(copy, record.size());
  StampQueuedRecord(stamped);
  const BatchOutcome batch = AppendStamped(stamped);
  outcome.result = batch.queued != 0 ? QueueResult::kQueued : QueueResult::kDropped;
  outcome.drain_now = batch.drain_now;
  outcome.wake = batch.wake;
  return outcome;
}

BatchOutcome SharedEventQueue::AppendStamped(std::span<const std::byte> records) {
  BatchOutcome outcome;
  std::uint32_t count = 0;
  bool was_empty = false;
  {
    QueueLock lock(*this);
    std::size_t at = 0;
    if (lock.held()) was_empty = RingUsed(ring_) == 0;
    while (at < records.size()) {
      const std::span<const std::byte> record = records.subspan(at, ReadEventRecordHead(records.subspan(at))->length);
      at += record.size();
      ++count;
      if (lock.held() && RingAppend(ring_, record) == err::kSuccess) ++outcome.queued;
    }
    if (lock.held()) outcome.drain_now = RingFillReached(ring_, 2);
  }
  outcome.dropped = count - outcome.queued;
  if (outcome.dropped != 0) CountDrops(outcome.dropped);
  // Read after the lock is given back: a registration made before this
  // append's lock saw the queue empty is seen here, one made later saw the record.
  outcome.wake = outcome.queued != 0 && was_empty && LoggingRegistrations() != 0;
  return outcome;
}

QueueTake SharedEventQueue::Take(std::span<std::byte> out) {
  QueueTake taken;
  QueueLock lock(*this);
  if (!lock.held()) {
    taken.locked = false;
    return taken;
  }
  while (out.size() - taken.bytes >= kMaxRecordLength && RingUsed(ring_) != 0) {
    const std::span<std::byte> to = out.subspan(taken.bytes);
    if (RingPop(ring_, to) != err::kSuccess) {
      // Nothing after a damaged record can be found again.
      RingClear(ring_);
      taken.damaged = true;
      break;
    }
    taken.bytes += ReadEventRecordHead(to)->length;
  }
  return taken;
}

bool SharedEventQueue::HoldsRecords() const {
  QueueLock lock(*this);
  return lock.held() && RingUsed(ring_) != 0;
}

std::vector<std::vector<std::byte>> SharedEventQueue::Snapshot() const {
  std::vector<std::vector<std::byte>> records;
  QueueLock lock(*this);
  if (!lock.held() || RingUsed(ring_) == 0) return records;
  std::optional<std::uint32_t> pos = RingHead(ring_);
  std::byte buffer[kMaxRecordLength];
  while (pos && RingRead(ring_, *pos, buffer) == err::kSuccess) {
    records.emplace_back(buffer, buffer + ReadEventRecordHead(buffer)->length);
    pos = RingNext(ring_, *pos).pos;
  }
  return records;
}

// The drop count is read without the mutex, and may be counted when the
// mutex could not be had, so it is only ever touched atomically.
std::uint32_t SharedEventQueue::Dropped() const {
  return std::atomic_ref<std::uint32_t>(HeaderOf(ring_)->reserved[0]).load();
}

// Saturates at the largest count.
void SharedEventQueue::CountDrops(std::uint32_t count) {
  std::atomic_ref<std::uint32_t> dropped(HeaderOf(ring_)->reserved[0]);
  std::uint32_t seen = dropped.load();
  while (seen != UINT32_MAX &&
         !dropped.compare_exchange_weak(seen, seen > UINT32_MAX - count ? UINT32_MAX : seen + count)) {
  }
}

std::uint32_t SharedEventQueue::LoggingRegistrations() const { return std::atomic_ref<std::uint32_t>(*registrations_).load(); }

void SharedEventQueue::PublishLoggingRegistrations(std::uint32_t count) {
  std::atomic_ref<std::uint32_t>(*registrations_).store(count);
}

}  // namespace kestrel::eventlog
