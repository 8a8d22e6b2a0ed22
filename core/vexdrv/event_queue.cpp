/*
 * Appends event records to the ring of the shared log control block and reads them back as a
 * snapshot, both under the queue's mutex. Queue checks, copies and stamps a record before it takes
 * the mutex, which is then held only for the append and the fill check. Records that cannot be
 * appended are counted in the ring's header.
 */
#include "vexdrv/event_queue.h"

#include <atomic>
#include <cstring>

#include "config/log_control_block_location.h"
#include "ring/event_record.h"
#include "ring/ring.h"
#include "vexdrv/file_time.h"

namespace kestrel::vexdrv {
namespace {

constexpr std::uint32_t kMaxLogId = 15;
constexpr std::uint32_t kMaxEventType = 31;
constexpr std::uint32_t kMinMessageId = 1000;

bool AcceptableRecord(std::span<const std::byte> record) {
  // These checks come first because the head is dereferenced below without a test of its own.
  if (!eventlog::IsFramedRecord(record) || !eventlog::EventRecordArguments(record)) return false;
  const auto head = eventlog::ReadEventRecordHead(record);
  return head->length == record.size() && head->log_id <= kMaxLogId && head->event_type <= kMaxEventType &&
         head->message_id >= kMinMessageId;
}

// Holds the queue's mutex for a scope; an abandoned one counts as taken,
// since every ring operation checks what it reads.
class QueueLock {
 public:
  explicit QueueLock(const obj::Mutex& mutex) : mutex_(mutex) {
    const obj::WaitStatus status = mutex_.Wait(eventlog::kEventQueueLockTimeoutMs).status;
    held_ = status == obj::WaitStatus::kSignaled || status == obj::WaitStatus::kAbandoned;
  }
  // After a timeout the mutex belongs to someone else, so it is released only when it was
  // obtained.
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

}  // namespace

QueueOutcome EventQueue::Queue(std::span<const std::byte> record) {
  QueueOutcome outcome;
  if (!AcceptableRecord(record)) return outcome;
  // The caller's bytes are const, so sequence and time are set in a private copy.
  std::byte copy[eventlog::kMaxRecordLength];
  std::memcpy(copy, record.data(), record.size());
  eventlog::SetEventRecordSequence({copy, record.size()}, 0);
  const std::uint64_t time = FileTimeNow();
  std::memcpy(copy + offsetof(eventlog::EventRecord, time), &time, sizeof(time));

  QueueLock lock(lock_);
  // A lock timeout and a failed append both end as a drop; the short circuit keeps RingAppend from
  // running without the mutex.
  if (!lock.held() || eventlog::RingAppend(ring_, {copy, record.size()}) != err::kSuccess) {
    CountDrop();
    outcome.result = QueueResult::kDropped;
  } else {
    outcome.result = QueueResult::kQueued;
  }
  // Asked after a failed append too, as long as the mutex is held; without it the ring is not
  // looked at and the answer is false.
  outcome.drain_now = lock.held() && eventlog::RingFillReached(ring_, 2);
  return outcome;
}

std::vector<std::vector<std::byte>> EventQueue::Snapshot() const {
  std::vector<std::vector<std::byte>> records;
  QueueLock lock(lock_);
  if (!lock.held() || eventlog::RingUsed(ring_) == 0) return records;
  std::optional<std::uint32_t> pos = eventlog::RingHead(ring_);
  std::byte buffer[eventlog::kMaxRecordLength];
  // The walk ends when there is no next position or a record cannot be read, and returns what it
  // has gathered so far.
  while (pos && eventlog::RingRead(ring_, *pos, buffer) == err::kSuccess) {
    std::uint16_t length = 0;
    // A record begins with its 16-bit length, which tells how much of the buffer belongs to it.
    std::memcpy(&length, buffer, sizeof(length));
    records.emplace_back(buffer, buffer + length);
    pos = eventlog::RingNext(ring_, *pos).pos;
  }
  return records;
}

// The drop count is read by user mode without the mutex, and may be counted
// when the mutex could not be had, so it is only ever touched atomically.
std::uint32_t EventQueue::Dropped() const {
  auto* header = reinterpret_cast<eventlog::RingHeader*>(ring_.data());
  return std::atomic_ref<std::uint32_t>(header->reserved[0]).load();
}

void EventQueue::CountDrop() {
  auto* header = reinterpret_cast<eventlog::RingHeader*>(ring_.data());
  std::atomic_ref<std::uint32_t> dropped(header->reserved[0]);
  std::uint32_t seen = dropped.load();
  // A failed exchange reloads `seen`, so the next try adds to the newest count. At UINT32_MAX the
  // loop ends, so the count stays there instead of wrapping to 0.
  while (seen != UINT32_MAX && !dropped.compare_exchange_weak(seen, seen + 1)) {
  }
}

}  // namespace kestrel::vexdrv
