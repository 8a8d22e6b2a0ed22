// The event queue in the shared log control block: a ring of EventRecords
// that the daemon stamps and appends, and that user mode drains into the log
// files. Both sides take the queue's mutex around every ring access (see
// config/log_control_block_location.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "objects/mutex.h"

namespace kestrel::vexdrv {

enum class QueueResult {
  kQueued,
  kInvalid,  // not a well-formed record with a log id, type and message id in range
  kDropped,  // the queue was full or its mutex not obtained in time; counted
};

struct QueueOutcome {
  QueueResult result = QueueResult::kInvalid;
  bool drain_now = false;  // the queue holds at least half its limit
};

class EventQueue {
 public:
  // `ring` is the RingHeader with its data; both it and `lock` outlive the queue.
  EventQueue(std::span<std::byte> ring, const obj::Mutex& lock) : ring_(ring), lock_(lock) {}

  // Checks a whole record, copies it with sequence 0 and the time stamped,
  // and appends it.
  QueueOutcome Queue(std::span<const std::byte> record);

  // Copies of the queued records, oldest first; the queue is not changed.
  std::vector<std::vector<std::byte>> Snapshot() const;

  // Records dropped since the queue was made.
  std::uint32_t Dropped() const;

 private:
  void CountDrop();

  std::span<std::byte> ring_;
  const obj::Mutex& lock_;
};

}  // namespace kestrel::vexdrv
