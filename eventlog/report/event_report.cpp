/*
 * Turns a reporting call into a record in the shared queue. The ids are narrowed and
 * range-checked, ELTestEvent filters out unwanted events, and Send builds the record, appends it
 * and sees to the wake-up or the drain. ELReportEvent encodes its tagged values on the way, while
 * ELReportEventRaw takes bytes encoded earlier, for instance by the two ELPutEventData calls,
 * which touch only the caller's buffer.
 */
#include "report/event_report.h"

#include <span>

#include "report/drain_queue.h"
#include "report/event_arguments.h"
#include "report/event_library.h"
#include "report/shared_event_queue.h"
#include "ring/event_record.h"

namespace kestrel::eventlog {
namespace {

// Only the low byte of the log id and of the type count.
struct Target {
  // Narrowing comes before the range check: log id 0x103 becomes 3 and passes. ELTestEvent called
  // directly compares the full value and answers 0 for it.
  std::uint8_t log;
  std::uint8_t type;
};

bool InRange(const Target& t, std::uint32_t message_id) { return t.log <= 15 && t.type <= 31 && message_id >= 1000; }

Target TargetOf(std::uint32_t log_id, std::uint32_t event_type) {
  return {static_cast<std::uint8_t>(log_id), static_cast<std::uint8_t>(event_type)};
}

// Lowest bit first: source 13 is bit 5 of byte 1. Callers pass a source cut to 8 bits, so bytes 0
// to 31 are read.
bool BitSet(const std::uint8_t* bitmap, std::uint32_t bit) { return (bitmap[bit / 8] >> (bit % 8)) & 1; }

// Appends the record to the shared queue, wakes the event thread when the
// queue was empty, and drains in this thread when the queue is half full or
// the event cannot be set.
std::int32_t Send(const Target& t, std::uint32_t source_id, std::uint32_t message_id,
                  std::span<const std::byte> data) {
  // Sequence and time stay zero here: Append stamps the time on its own copy, and the drain
  // assigns the sequence number.
  EventRecord head{};
  head.message_id = message_id;
  head.log_id = t.log;
  head.source_id = static_cast<std::uint8_t>(source_id);
  head.event_type = t.type;
  std::byte record[kMaxRecordLength];
  const std::size_t length = BuildEventRecord(head, data, record);
  SharedEventQueue* queue = SharedQueue();
  if (length == 0 || !queue) return kEventRejected;
  const QueueOutcome outcome = queue->Append(std::span(record, length));
  // A full queue asks for a drain even when this record was dropped, which makes room for later
  // ones. The drain's own result is ignored; the return value tells only whether this record was
  // queued.
  if (outcome.drain_now || (outcome.wake && !SetLoggingEvent())) DrainQueue();
  return outcome.result == QueueResult::kQueued ? 0 : kEventRejected;
}

}  // namespace

std::int32_t ELTestEvent(std::uint32_t log_id, std::uint32_t source_id, std::uint32_t event_type) {
  const LogControlBlock* block = EventControlBlock();
  // The range tests guard the array index and the shift below, which is undefined for 32 or more.
  if (!block || log_id >= kLogCount || event_type > 31) return 0;
  const LogConfig& config = block->logs[log_id];
  // With log_types 0x12, type 4 is wanted (0x12 >> 4 is 1) and type 2 is not (0x12 >> 2 is 4, low
  // bit clear).
  const bool wanted = config.enabled != 0 && ((config.log_types >> event_type) & 1) != 0 &&
                      BitSet(config.log_events, static_cast<std::uint8_t>(source_id));
  return wanted ? 1 : 0;
}

std::int32_t ReportEventV(std::uint32_t log_id, std::uint32_t source_id, std::uint32_t message_id,
                          std::uint32_t event_type, std::va_list args) {
  const Target t = TargetOf(log_id, event_type);
  if (!InRange(t, message_id)) return kEventRejected;
  // Tested before encoding, so an unwanted event costs little and gives 0 even when its arguments
  // are malformed.
  if (ELTestEvent(t.log, source_id, t.type) == 0) return 0;
  EncodedArguments data;
  const std::int32_t encoded = EncodeEventArguments(args, &data);
  if (encoded != 0) return encoded;
  return Send(t, source_id, message_id, data.data());
}

std::int32_t ELReportEventRaw(std::uint32_t log_id, std::uint32_t source_id, std::uint32_t message_id,
                              std::uint32_t event_type, const void* data, std::uint32_t length) {
  const Target t = TargetOf(log_id, event_type);
  if (!InRange(t, message_id)) return kEventRejected;
  if (ELTestEvent(t.log, source_id, t.type) == 0) return 0;
  // Null data is accepted only with length 0. The bytes are not parsed here; Append checks the
  // finished record.
  if (length >= kEventDataLimit || (length != 0 && !data)) return kEventRejected;
  return Send(t, source_id, message_id, std::span(static_cast<const std::byte*>(data), length));
}

std::int32_t ELReportEvent(std::uint32_t log_id, std::uint32_t source_id, std::uint32_t message_id,
                           std::uint32_t event_type, ...) {
  std::va_list args;
  va_start(args, event_type);
  const std::int32_t result = ReportEventV(log_id, source_id, message_id, event_type, args);
  va_end(args);
  return result;
}

// A type 1 value takes 5 bytes but needs a size of 6, as one byte must stay free for the final
// type 0. On failure the buffer is left untouched.
std::uint32_t ELPutEventData(void* buffer, std::uint32_t size, ...) {
  std::va_list args;
  va_start(args, size);
  const std::uint32_t written = PutEventValue(buffer, size, args);
  va_end(args);
  return written;
}

// The size may exceed 512, but ELReportEventRaw rejects a result that long.
std::uint32_t ELPutEventDataEx(void* buffer, std::uint32_t size, ...) {
  std::va_list args;
  va_start(args, size);
  const std::uint32_t written = PutEventValues(buffer, size, args);
  va_end(args);
  return written;
}

}  // namespace kestrel::eventlog
