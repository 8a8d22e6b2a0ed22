/*
 * Keeps the received blocks of a connection in a linked queue with running totals, and gives them
 * back in order of arrival. QueueBlock appends, ReleaseUnheld takes blocks off up to the hold
 * point, and FlushQueue takes them all. Links and totals change under the driver's queue_lock,
 * while blocks are given back and errors reported after it is dropped.
 */
#include "pagesift/scb_queue.h"

#include "pagesift/driver_state.h"
#include "pagesift/filter_events.h"
#include "pagesift/scb_flags.h"

namespace kestrel::pagesift {

namespace {

using coredriver::PacketRecord;

constexpr std::int32_t kUnlimitedBudget = 0x7FFFFFFF;

// Takes the queue head off unless it is stop_at; reports a count that says
// the chain ended before its blocks did.
PacketRecord* TakeHead(HttpScb* scb, const PacketRecord* stop_at) {
  PacketRecord* block = nullptr;
  bool chain_broken = false;
  {
    kern::SpinLockGuard guard(Driver().queue_lock);
    block = scb->queue_head;
    if (!block || block == stop_at) return nullptr;
    scb->queue_head = block->link;
    // Without this the next QueueBlock would link its block to one already given back.
    if (!scb->queue_head) scb->queue_tail = nullptr;
    --scb->queued_count;
    scb->queued_bytes -= static_cast<std::int32_t>(block->length);
    // Taking the only block leaves a count of 0 and no head; a count of 0 with a head left means
    // that the two disagree.
    chain_broken = scb->queued_count <= 0 && scb->queue_head;
  }
  if (chain_broken) ReportError(kCorruptedChain);
  return block;
}

void GiveBack(PacketRecord* block) {
  CountAdd(&HttpCounters::PacketsHeld, static_cast<std::uint32_t>(-1));
  // QueueBlock zeroed these fields, so a value here was written while the block was queued.
  if (block->reserved_4 || block->reserved_16 || block->reserved_32 || block->reserved_36)
    ReportError(kCorruptedHeaders);
  block->link = nullptr;
  Driver().services->release_block(block, 0);
}

// Both cursors point into queued blocks and must not outlive them.
void ClearCursors(HttpScb* scb) {
  scb->mark = {};
  scb->scan = {};
}

bool QueueEmpty(HttpScb* scb) {
  kern::SpinLockGuard guard(Driver().queue_lock);
  return scb->queue_head == nullptr;
}

}  // namespace

void QueueBlock(HttpScb* scb, PacketRecord* block) {
  kern::SpinLockGuard guard(Driver().queue_lock);
  block->link = nullptr;
  block->reserved_4 = 0;
  block->reserved_16 = 0;
  block->reserved_32 = 0;
  block->reserved_36 = 0;
  CountAdd(&HttpCounters::TotalPackets, 1);
  CountAdd(&HttpCounters::TotalBytes, block->length);
  CountAdd(&HttpCounters::PacketsHeld, 1);
  ++scb->queued_count;
  scb->queued_bytes += static_cast<std::int32_t>(block->length);
  if (scb->queue_tail)
    scb->queue_tail->link = block;
  else
    scb->queue_head = block;
  scb->queue_tail = block;
}

bool ReleaseUnheld(HttpScb* scb) {
  const std::uint32_t flags = ReadFlags(scb);
  if (flags & kFlagSuspended) return false;
  while (PacketRecord* block = TakeHead(scb, scb->hold_point)) GiveBack(block);

  bool bolluxed = false;
  bool gave_up = false;
  {
    kern::SpinLockGuard guard(Driver().queue_lock);
    // The loop above stops at the hold point, so another head, or none, means that the hold point
    // was not in the queue.
    bolluxed = scb->hold_point && scb->hold_point != scb->queue_head;
    // Both limits must be passed: two held blocks of 1460 bytes stay, a third gives the construct
    // up. With kFlagScriptHeld the same three stay until the total is above 262144 bytes.
    gave_up = scb->hold_point && scb->queued_bytes > kHoldLimitBytes && scb->queued_count > kHoldLimitBlocks &&
              (!(flags & kFlagScriptHeld) || scb->queued_bytes > kScriptHoldLimitBytes);
  }
  if (bolluxed) ReportError(kBolluxedChain);
  if (gave_up) {
    ClearFlags(scb, kFlagScriptHeld | kFlagInsideScript);
    // The blocks stay queued for now; with no hold point the next call can release them all.
    scb->hold_point = nullptr;
    ClearCursors(scb);
    scb->work = {};
    scb->match = nullptr;
    scb->current_state = scb->states;
    scb->region_budget = kUnlimitedBudget;
    scb->region_action = nullptr;  // a chunked region given up ends with it
  }
  if (QueueEmpty(scb)) ClearCursors(scb);
  return gave_up;
}

// A null stop_at matches no block, so the queue is emptied, even on a suspended connection.
void FlushQueue(HttpScb* scb) {
  while (PacketRecord* block = TakeHead(scb, nullptr)) GiveBack(block);
  ClearFlags(scb, kFlagFiltering);
  scb->hold_point = nullptr;
  ClearCursors(scb);
}

}  // namespace kestrel::pagesift
