#include "report/drain_queue.h"

#include <array>
#include <cstring>

#include "config/log_control_block_location.h"
#include "report/event_library.h"
#include "ring/event_file.h"
#include "ring/event_record.h"
#include "ring/ring.h"

namespace kestrel::eventlog {
namespace {

// Records taken out of the queue per hold of its mutex: a few microseconds'
// worth, which reporters wait out without sleeping (see QueueLock). And the
// takes of one drain: about a queue's worth, so that reporters faster than
// the drain cannot keep the file mutex from the readers for ever.
constexpr std::size_t kTakeBytes = 4096;
constexpr int kMaxTakes = kEventQueueCapacity / kTakeBytes + 1;

// The log that takes a drained record, or null when the record is dropped.
LogSlot* TargetOf(const EventRecord& head, const LogControlBlock& block, LogSlots& slots) {
  if (head.log_id >= kLogCount) return nullptr;
  if (block.logs[head.log_id].enabled == 0) return nullptr;
  LogSlot& slot = slots[head.log_id];
  return slot.mapped() ? &slot : nullptr;
}

// Numbers and appends the records that one take moved out; -1 when some
// record could not be appended.
std::int32_t AppendToLogs(std::span<std::byte> records, const LogControlBlock& block, LogSlots& slots) {
  std::int32_t result = 0;
  while (!records.empty()) {
    const EventRecord head = *ReadEventRecordHead(records);
    const std::span<std::byte> record = records.first(head.length);
    records = records.subspan(head.length);
    LogSlot* slot = TargetOf(head, block, slots);
    if (!slot) continue;
    const std::uint32_t sequence = TakeSequenceNumber(slot->view());
    std::memcpy(record.data() + kRecordSequenceOffset, &sequence, sizeof(sequence));
    if (RingAppend(EventFileRing(slot->view()), record) != err::kSuccess) result = -1;
  }
  return result;
}

}  // namespace

std::int32_t DrainQueue() {
  if (!EventLibraryReady()) return 0;
  MutexHold hold(EventLibraryMutexes().file);
  if (hold.status() != err::kSuccess) return -1;
  const LogControlBlock& block = *EventControlBlock();
  SharedEventQueue& queue = *SharedQueue();
  std::int32_t result = 0;
  std::array<std::byte, kTakeBytes> taken_records;
  // Until a take finds the queue empty: a record queued after that look
  // woke someone (see config/log_control_block_location.h). A drain that
  // stops short wakes the event thread for the rest.
  for (int takes = 0; takes < kMaxTakes; ++takes) {
    const QueueTake taken = queue.Take(taken_records);
    if (AppendToLogs(std::span(taken_records).first(taken.bytes), block, EventLogSlots()) != 0) result = -1;
    if (!taken.locked) return -1;
    if (taken.bytes == 0 || taken.damaged) return result;
  }
  if (queue.LoggingRegistrations() != 0) SetLoggingEvent();
  return result;
}

std::int32_t DrainAndFlush() {
  const std::int32_t drained = DrainQueue();
  if (!EventLibraryReady()) return drained;
  const err::Status flushed = FlushLogViews(EventLogSlots(), EventLibraryMutexes().file);
  return drained == 0 && flushed == err::kSuccess ? 0 : -1;
}

}  // namespace kestrel::eventlog
