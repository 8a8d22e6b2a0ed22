#include "vexdrv/event_batch.h"

#include <cstring>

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
  if (records_.size() - used_ < record.size()) Flush();
  const std::span<std::byte> kept(records_.data() + used_, record.size());
  std::memcpy(kept.data(), record.data(), record.size());
  eventlog::StampQueuedRecord(kept);
  used_ += record.size();
  outcome.result = QueueResult::kQueued;
  return outcome;
}

void EventBatch::Flush() {
  if (used_ == 0) return;
  if (LogControlBlockHost* host = LogControlBlockHost::Current()) host->QueueStamped({records_.data(), used_});
  used_ = 0;
}

}  // namespace kestrel::vexdrv
