#include "report/drain_queue.h"

#include <cstring>

#include "report/event_library.h"
#include "ring/event_file.h"
#include "ring/event_record.h"
#include "ring/ring.h"

namespace kestrel::eventlog {
namespace {

// The log that takes a popped record, or null when the record is dropped.
LogSlot* TargetOf(const EventRecord& head, const LogControlBlock& block, LogSlots& slots) {
  if (head.log_id >= kLogCount) return nullptr;
  if (block.logs[head.log_id].enabled == 0) return nullptr;
  LogSlot& slot = slots[head.log_id];
  return slot.mapped() ? &slot : nullptr;
}

}  // namespace

std::int32_t DrainQueue() {
  if (!EventLibraryReady()) return 0;
  MutexHold hold(EventLibraryMutexes().file);
  if (hold.status() != err::kSuccess) return -1;
  const LogControlBlock& block = *EventControlBlock();
  const std::span<std::byte> queue = EventQueueRing();
  std::int32_t result = 0;
  std::byte record[kMaxRecordLength];
  while (RingUsed(queue) != 0 && RingPop(queue, record) == err::kSuccess) {
    const std::optional<EventRecord> head = ReadEventRecordHead(record);
    if (!head) continue;
    LogSlot* slot = TargetOf(*head, block, EventLogSlots());
    if (!slot) continue;
    const std::uint32_t sequence = TakeSequenceNumber(slot->view());
    std::memcpy(record + kRecordSequenceOffset, &sequence, sizeof(sequence));
    if (RingAppend(EventFileRing(slot->view()), std::span(record, head->length)) != err::kSuccess) result = -1;
  }
  return result;
}

std::int32_t DrainAndFlush() {
  const std::int32_t drained = DrainQueue();
  if (!EventLibraryReady()) return drained;
  const err::Status flushed = FlushLogViews(EventLogSlots(), EventLibraryMutexes().file);
  return drained == 0 && flushed == err::kSuccess ? 0 : -1;
}

}  // namespace kestrel::eventlog
