// A thread's batch of event records. While one is open on a thread, the
// records the modules report there are stamped as they come, wait in
// the batch, and go into the event queue together when it closes or has no
// room for the next one: one hold of the queue's mutex for many records.
// The proxy loops report an event for every element a page loses; a hold
// for each of them made that mutex the one place where all loops met.
#pragma once
#include <array>
#include <cstddef>
#include <span>

#include "vexdrv/event_queue.h"

namespace kestrel::vexdrv {

class EventBatch {
 public:
  // Opens the thread's batch; inside one that is open already it does nothing.
  EventBatch();
  // Queues what waits.
  ~EventBatch();
  EventBatch(const EventBatch&) = delete;
  EventBatch& operator=(const EventBatch&) = delete;

  // The batch open on the calling thread, or null.
  static EventBatch* Open();

  // Checks the record and keeps a stamped copy: kQueued, or kInvalid for a
  // record the queue would refuse. Whether a kept record finds room in the
  // queue is known only when the batch is queued; drops are counted there.
  QueueOutcome Add(std::span<const std::byte> record);

  // Room at the end of the batch for a record of up to kMaxRecordLength
  // bytes (what waits is queued first when there is not), for a record that
  // is built in place, well formed by its making; Keep then stamps it.
  std::span<std::byte> Room();
  void Keep(std::size_t length);

  // Hands what waits to the active log control block, if any.
  void Flush();

 private:
  static constexpr std::size_t kBytes = 16384;
  bool owner_;
  std::size_t used_ = 0;
  std::array<std::byte, kBytes> records_;
};

}  // namespace kestrel::vexdrv
