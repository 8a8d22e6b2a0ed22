// The event queue in the daemon's shared LogControlBlock, as the daemon and
// every reporter that has the block mapped use it: the same check, stamp,
// append and wake decision on both sides, and the drain's way of taking
// records out. The layout and the locking rules are in
// config/log_control_block_location.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/win32_errors.h"
#include "objects/mutex.h"

namespace kestrel::eventlog {

enum class QueueResult {
  kInvalid,  // not a well-formed record with a log id, type and message id in range
  kQueued,
  kDropped,  // the queue was full or its mutex not obtained in time; counted
};

struct QueueOutcome {
  QueueResult result = QueueResult::kInvalid;
  bool drain_now = false;  // the queue holds at least half its limit
  bool wake = false;       // the record went into an empty queue while a logging event is registered
};

// What one hold of the mutex did with several records.
struct BatchOutcome {
  std::uint32_t queued = 0;
  std::uint32_t dropped = 0;  // no room, or the mutex not obtained; counted
  bool drain_now = false;
  bool wake = false;  // the first went into an empty queue while a logging event is registered
};

// Whether a record may be queued: framed, exactly `record` long, with well
// formed arguments, a log id up to 15, a type up to 31 and a message id of at
// least 1000.
bool IsQueueableRecord(std::span<const std::byte> record);

// Clears the sequence number and stamps the time, as every queued record is.
void StampQueuedRecord(std::span<std::byte> record);

// What one Take moved out of the queue.
struct QueueTake {
  std::size_t bytes = 0;  // whole records, end to end
  bool locked = true;     // false: the mutex was not obtained, nothing moved
  bool damaged = false;   // a record could not be popped; the queue was emptied
};

class SharedEventQueue {
 public:
  // `block` is the whole shared memory (kLogControlBlockSize bytes); it and
  // `lock` ("VexEventQueueMutex") outlive the queue.
  SharedEventQueue(std::span<std::byte> block, const obj::Mutex& lock);

  // Under the lock: keeps a queue whose header is the one a new queue would
  // get when `keep_sound` is set, else writes an empty one. 0, or kTimeout
  // when the lock was not obtained.
  err::Status Prepare(bool keep_sound);

  // Checks a whole record, stamps a copy and appends it.
  QueueOutcome Append(std::span<const std::byte> record);

  // Appends records that lie end to end in `records`, each checked and
  // stamped already, in one hold of the mutex, oldest first; those that find
  // no room are dropped.
  BatchOutcome AppendStamped(std::span<const std::byte> records);

  // Moves the oldest records into `out` while a record of the largest size
  // still fits.
  QueueTake Take(std::span<std::byte> out);

  // Whether records wait in the queue; false when the lock was not obtained.
  bool HoldsRecords() const;

  // Copies of the queued records, oldest first; the queue is not changed.
  std::vector<std::vector<std::byte>> Snapshot() const;

  // Records dropped since the queue was made.
  std::uint32_t Dropped() const;

  std::uint32_t LoggingRegistrations() const;
  void PublishLoggingRegistrations(std::uint32_t count);

  // The RingHeader with its data.
  std::span<std::byte> ring() const { return ring_; }

 private:
  friend class QueueLock;
  void CountDrops(std::uint32_t count);

  std::uint32_t* registrations_;
  std::span<std::byte> ring_;
  const obj::Mutex& lock_;
};

}  // namespace kestrel::eventlog
