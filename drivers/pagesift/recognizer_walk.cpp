#include "pagesift/recognizer_walk.h"

#include "pagesift/char_tables.h"
#include "pagesift/http_actions.h"
#include "pagesift/scb_cursor.h"
#include "pagesift/scb_flags.h"

namespace kestrel::pagesift {

namespace {

bool Skipping(HttpScb* scb) { return ReadFlags(scb) & kFlagSkipping; }

// One byte at the mark is consumed: it leaves the region and, for a state
// that releases while searching, may go.
void Consume(HttpScb* scb) {
  StepCursor(scb->mark, 1);
  --scb->region_budget;
  if (scb->current_state->kind & kKindReleaseWhileSearching) scb->hold_point = nullptr;
}

void Mismatch(HttpScb* scb) {
  if (scb->current_state->kind & (kKindSearch | kKindAdvance)) Consume(scb);
  scb->current_state = scb->current_state->mismatch_state;
  ResetScan(scb);
}

void Matched(HttpScb* scb) {
  ParserNode* state = scb->current_state;
  if (state->action) state->action(scb);
  scb->mark = scb->scan;
  scb->region_budget -= static_cast<std::int32_t>(state->text_length);
  // Actions may rewrite match states, so it is read after them.
  scb->current_state = state->match_state;
  if (scb->current_state->budget != 0) scb->region_budget = scb->current_state->budget;
  ResetScan(scb);
}

// Bulk skipping of a counted region: no comparing, the mark jumps.
void SkipRegion(HttpScb* scb) {
  if (scb->region_budget < static_cast<std::int32_t>(scb->scan.left)) {
    StepCursor(scb->mark, static_cast<std::uint32_t>(scb->region_budget > 0 ? scb->region_budget : 0));
    scb->region_budget = 0;
  } else {
    scb->region_budget -= static_cast<std::int32_t>(scb->scan.left);
    StepCursor(scb->mark, scb->scan.left);
  }
  scb->scan = scb->mark;
}

}  // namespace

void ResetScan(HttpScb* scb) {
  scb->scan = scb->mark;
  scb->match = scb->current_state->text;
}

coredriver::PacketRecord* RecognizeReply(HttpScb* scb) {
  const std::uint32_t flags = ReadFlags(scb);
  if (!(flags & kFlagFiltering) || (flags & kFlagSuspended) || !scb->queue_head)
    return scb->hold_point;
  if (!scb->mark.block) {
    scb->mark = CursorAt(scb->queue_head);
    scb->scan = scb->mark;
    scb->match = scb->current_state->text;
    scb->hold_point = nullptr;
  }
  SettleCursor(scb->scan);
  SettleCursor(scb->mark);

  while (scb->scan.left) {
    if (*scb->match) {
      if (ByteMatches(CursorByte(scb->scan), *scb->match)) {
        StepCursor(scb->scan, 1);
        ++scb->match;
      } else {
        Mismatch(scb);
      }
    }
    if (!*scb->match) Matched(scb);

    if ((ReadFlags(scb) & kFlagSuspended) && !Skipping(scb)) break;
    if (Skipping(scb)) SkipRegion(scb);
    if (scb->region_budget < 1) (scb->region_action ? scb->region_action : Restart)(scb);
  }

  // A text begun but not yet matched stays queued from its first byte.
  if (!scb->hold_point && scb->mark.left && !Skipping(scb)) scb->hold_point = scb->mark.block;
  return scb->hold_point;
}

}  // namespace kestrel::pagesift
