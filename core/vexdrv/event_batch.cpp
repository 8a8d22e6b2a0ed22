/*
 * Gathers stamped event records in a fixed buffer and passes them on in one call. The outermost
 * batch on a thread publishes itself through a thread-local pointer, and nested ones leave it
 * alone. Keep must follow Room directly, since it stamps the bytes at the offset that Room gave
 * out.
 */
#include "vexdrv/event_batch.h"

#include <cstring>

#include "ring/event_record.h"
#include "vexdrv/log_control_block_host.h"

namespace kestrel::vexdrv {

namespace {
thread_local EventBatch* t_open = nullptr;
}  // namespace

EventBatch::EventBatch() : owner_(t_open == nullptr) {
  if (owner_) t_open = this;
}

EventBatch::~EventBatch() {
  if (!owner_) return;
  Flush();
  t_open = nullptr;
}

EventBatch* EventBatch::Open() { return t_open; }

QueueOutcome EventBatch::Add(std::span<const std::byte> record) {
  QueueOutcome outcome;
  if (!eventlog::IsQueueableRecord(record)) return outcome;
  std::memcpy(Room().data(), record.data(), record.size());
  Keep(record.size());
  outcome.result = QueueResult::kQueued;
  return outcome;
}

std::span<std::byte> EventBatch::Room() {
  // The record's length is not known yet, so space for the longest one is required.
  if (records_.size() - used_ < eventlog::kMaxRecordLength) Flush();
  return {records_.data() + used_, eventlog::kMaxRecordLength};
}

void EventBatch::Keep(std::size_t length) {
  eventlog::StampQueuedRecord({records_.data() + used_, length});
  used_ += length;
}

void EventBatch::Flush() {
  if (used_ == 0) return;
  if (LogControlBlockHost* host = LogControlBlockHost::Current()) host->QueueStamped({records_.data(), used_});
  // Reset without a control block too: the records are then discarded and the batch has room
  // again.
  used_ = 0;
}

}  // namespace kestrel::vexdrv
