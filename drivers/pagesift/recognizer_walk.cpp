#include "pagesift/recognizer_walk.h"

#include <algorithm>

#include "pagesift/char_tables.h"
#include "pagesift/http_actions.h"
#include "pagesift/scb_cursor.h"
#include "pagesift/scb_flags.h"
#include "pagesift/search_cycles.h"

namespace kestrel::pagesift {

namespace {

// The walk's own copy of the cursors, the state, the budget and the flags,
// kept in locals between the calls out to actions, which see and change
// them in the HttpScb. Only actions change the flags that the walk reads
// (suspended, skipping), so they are read again after each call out. The
// index of the state among the connection's goes with it, for the memo.
struct Walk {
  ScbCursor mark;
  const char* match;
  ScbCursor scan;
  ParserNode* state;
  std::uint32_t index;
  std::int32_t budget;
  std::uint32_t flags;
  // Kept apart: the memo's cycle of an outside state is written through a
  // pointer, and a walk whose address is taken could not stay in registers.
  CycleMemo& cycles;

  Walk(HttpScb* scb, CycleMemo& memo) : state(nullptr), cycles(memo) { Fill(scb); }

  void Fill(HttpScb* from) {
    mark = from->mark;
    scan = from->scan;
    match = from->match;
    // Most actions leave the state as it was: its index stands.
    if (from->current_state != state) Enter(from->current_state);
    budget = from->region_budget;
    flags = ReadFlags(from);
  }
  void Enter(ParserNode* to) {
    state = to;
    index = cycles.IndexOf(to);
  }
  // To the match state of the state just matched.
  void EnterMatch(ParserNode* matched, std::uint32_t matched_index) {
    index = cycles.MatchIndexOf(matched, matched_index);
    state = matched->match_state;
  }
  void Spill(HttpScb* to) const {
    to->mark = mark;
    to->scan = scan;
    to->match = match;
    to->current_state = state;
    to->region_budget = budget;
  }
  void ResetScan() {
    SetCursor(scan, mark);
    match = state->text;
  }
  bool Skipping() const { return flags & kFlagSkipping; }
};

void CallOut(HttpScb* scb, Walk& walk, ParserAction action) {
  walk.Spill(scb);
  action(scb);
  walk.Fill(scb);
}

// Release and MarkStart, the actions of most matches, read nothing of the
// walk's but the mark and change nothing of it, so they run in place.
void RunAction(HttpScb* scb, Walk& walk, ParserAction action) {
  if (action == Release)
    ReleaseAll(scb);
  else if (action == MarkStart)
    MarkAt(scb, walk.mark);
  else
    CallOut(scb, walk, action);
}

// On a mismatch a searching state consumes one byte at the mark: it leaves
// the region and, for a state that releases while searching, may go. An
// alternative passes the byte on unconsumed, and so do the alternatives
// after it whose texts it cannot begin either: they are passed over here,
// and true tells that the byte is to be compared at the chain's end.
bool Mismatch(HttpScb* scb, Walk& walk) {
  const std::uint32_t kind = walk.state->kind;
  const bool consumes = kind & (kKindSearch | kKindAdvance);
  if (consumes) {
    StepCursor(walk.mark, 1);
    --walk.budget;
    if (kind & kKindReleaseWhileSearching) scb->hold_point = nullptr;
  }
  walk.cycles.ToMismatch(walk.state, walk.index);
  walk.ResetScan();
  // A region that has run out ends at once instead, in every round.
  if (consumes || !walk.scan.left || walk.budget < 1) return false;
  walk.cycles.ToChainEnd(walk.state, walk.index, CursorByte(walk.scan));
  walk.match = walk.state->text;
  return true;
}

// After the action of the state at index: the mark to the scan, on to the
// match state.
void LeaveMatched(Walk& walk, ParserNode* state, std::uint32_t index) {
  SetCursor(walk.mark, walk.scan);
  walk.budget -= static_cast<std::int32_t>(state->text_length);
  // Actions may rewrite match states, so it is read after them.
  walk.EnterMatch(state, index);
  if (walk.state->budget != 0) walk.budget = walk.state->budget;
  walk.ResetScan();
}

void Matched(HttpScb* scb, Walk& walk) {
  ParserNode* state = walk.state;
  const std::uint32_t index = walk.index;
  if (state->action) RunAction(scb, walk, state->action);
  LeaveMatched(walk, state, index);
}

// At the start of a search cycle, the bytes that begin none of its texts
// go in one step, up to the end of the block or of the region. False when
// there is no such run at the scan.
bool ConsumeRun(HttpScb* scb, Walk& walk) {
  const ParserNode* state = walk.state;
  if (walk.match != state->text || !*walk.match || walk.budget < 1) return false;
  if (walk.scan.position != walk.mark.position || ByteMatches(CursorByte(walk.scan), *walk.match)) return false;
  const SearchCycle& cycle = walk.cycles.Of(state, walk.index);
  if (!cycle.found) return false;
  const std::uint32_t reach = std::min(walk.scan.left, static_cast<std::uint32_t>(walk.budget));
  const std::uint32_t run = BytesBeforeStop(cycle, walk.scan.position, reach);
  if (run == 0) return false;
  StepCursor(walk.mark, run);
  walk.budget -= static_cast<std::int32_t>(run);
  if (cycle.releases) scb->hold_point = nullptr;
  SetCursor(walk.scan, walk.mark);
  return true;
}

// The scan byte against the current state's text. A text that stops
// matching part way mismatches at once, and a byte passed down a chain of
// alternatives is compared at the chain's end at once: the rounds between
// would change neither the flags nor the budget that a round's end reads.
void CompareText(HttpScb* scb, Walk& walk) {
  // Nothing happens between the characters of a text, so as many as match
  // go at once (not while skipping, which moves the scan, nor once the
  // region has run out).
  const bool goes_on = walk.budget > 0 && !walk.Skipping();
  while (*walk.match) {
    if (ByteMatches(CursorByte(walk.scan), *walk.match)) {
      // A whole text of several characters against the block in one step
      // when the block holds 16 more bytes; a text that does not match
      // mismatches, wherever it stops.
      const StateShape::TextForms* text =
          walk.match == walk.state->text && walk.state->text_length > 1 && goes_on && walk.scan.left >= 16
              ? walk.cycles.TextOf(walk.index)
              : nullptr;
      if (!text) {
        do {
          StepCursor(walk.scan, 1);
          ++walk.match;
        } while (*walk.match && walk.scan.left && goes_on && ByteMatches(CursorByte(walk.scan), *walk.match));
        if (!*walk.match || !walk.scan.left || !goes_on) break;
      } else if (const std::uint32_t length = walk.state->text_length;
                 MatchingBytes(*text, walk.scan.position) >= length) {
        StepCursor(walk.scan, length);
        walk.match += length;
        break;
      }
    }
    if (!Mismatch(scb, walk)) break;
  }
}

void Compare(HttpScb* scb, Walk& walk) {
  // Most texts are one character: it matches or not, nothing in between.
  if (walk.match == walk.state->text && walk.state->text_length == 1 &&
      ByteMatches(CursorByte(walk.scan), *walk.match)) {
    StepCursor(walk.scan, 1);
    ++walk.match;
  } else {
    CompareText(scb, walk);
  }
  if (!*walk.match) Matched(scb, walk);
}

// The walk as FastRounds takes it: at the start of a text of a state of
// the connection's array with the scan at the mark, in a region that has
// bytes left, neither skipping nor suspended.
bool TakesFastRounds(const Walk& walk) {
  return walk.index < kParserStateCount && walk.match == walk.state->text &&
         walk.scan.position == walk.mark.position && walk.scan.block == walk.mark.block && walk.budget > 0 &&
         !(walk.flags & (kFlagSkipping | kFlagSuspended));
}

// The rounds of most tags and texts, taken one after another with nothing
// between them: each starts a text of a state of the connection's array
// with the scan at the mark, runs over the bytes its cycle passes, jumps
// down its chain of alternatives to the state that the byte stops at, and
// compares that state's whole text at once. Mark and scan are one place in
// one block while it goes, a pointer, and the budget the place where the
// region runs out. An action that is not done in place is called with the
// record as the generic round leaves it, and the rounds go on after it
// where the generic round would hand back to them. It ends at a round's
// end where the walk must look at its flags or budget (an action that
// suspends or skips, a region run out, the block used up), and before a
// round that it does not take (a text that may run past the block, a state
// outside the array): false then, for the generic round.
bool FastRounds(HttpScb* scb, Walk& walk, ParserNode* states) {
  if (!TakesFastRounds(walk)) return false;
  const StateShape& shape = kSharedShape;
  std::uint32_t index = walk.index;
  std::uint32_t flags = walk.flags;
  coredriver::PacketRecord* block = walk.mark.block;
  std::uint8_t* at = walk.mark.position;
  std::uint8_t* end = at + walk.mark.left;
  // The budget as the address where the region runs out, and limit, where
  // the rounds stop: there or at the block's end before it.
  std::uintptr_t region_end;
  std::uint8_t* limit;
  const auto budget_at = [&] { return static_cast<std::int32_t>(region_end - reinterpret_cast<std::uintptr_t>(at)); };
  const auto set_budget = [&](std::int32_t budget) {
    region_end = reinterpret_cast<std::uintptr_t>(at) + static_cast<std::uintptr_t>(budget);
    limit = at + std::clamp<std::ptrdiff_t>(budget, 0, end - at);
  };
  set_budget(walk.budget);
  // The walk at the start of the text of state, whose index is index, mark
  // and scan at place.
  const auto leave = [&](ParserNode* state, const ScbCursor& place) {
    walk.index = index;
    walk.state = state;
    walk.match = state->text;
    walk.budget = budget_at();
    walk.flags = flags;
    SetCursor(walk.mark, place);
    SetCursor(walk.scan, place);
  };
  // The place reached, in the next block when this one is used up.
  const auto reached = [&] {
    ScbCursor place{block, at, static_cast<std::uint32_t>(end - at)};
    if (!place.left) SettleCursor(place);
    return place;
  };
  const auto settle = [&] { leave(&states[index], reached()); };
  // On to the match state of the matched state, as the actions left it:
  // false for one outside the array. Its budget, if it sets one, is set.
  const auto enter_match = [&](ParserNode* state, const StateShape::Facts& facts) {
    ParserNode* const next = state->match_state;
    index = IsBuiltMatch(states, facts, next) ? facts.match : StateIndex(states, next);
    if (next->budget != 0) set_budget(next->budget);
    return index < kParserStateCount;
  };
  for (;;) {
    std::uint16_t step = shape.steps[index][*at];
    if (step & StateShape::kPasses) {
      const auto left = static_cast<std::uint32_t>(end - at);
      at += BytesBeforeStop(shape.cycles[index], at, static_cast<std::uint32_t>(limit - at), left);
      if (step & StateShape::kReleases) scb->hold_point = nullptr;
      if (at >= limit) {
        settle();
        return true;
      }
      step = shape.steps[index][*at];
    }
    // Down the alternatives that the byte cannot begin, to the state whose
    // text it begins, whose text is empty, or that consumes it. A text
    // matched by the byte alone or one the byte does not begin needs no
    // compare; any other goes in one compare with 16 bytes at hand, and to
    // the generic round without them.
    index = step & StateShape::kIndexBits;
    const StateShape::Facts& facts = shape.facts[index];
    const std::uint32_t length = facts.text_length;
    bool matched;
    if (step & StateShape::kMatchesAtOnce) {
      matched = true;
    } else if (!(step & StateShape::kBeginsText)) {
      matched = false;
    } else if (end - at >= 16) {
      matched = MatchingBytes(shape.texts[index], at) >= length;
    } else {
      settle();
      return false;
    }
    if (!matched) {
      // A state that consumes takes the byte; an alternative passes it on
      // down the chain.
      if (facts.consumes) {
        ++at;
        if (facts.releases) scb->hold_point = nullptr;
      }
      index = shape.mismatch[index];
      if (at >= limit) {
        settle();
        return true;
      }
      continue;
    }
    ParserNode* const state = &states[index];
    const ParserAction action = state->action;
    if (action == Release) {
      ReleaseAll(scb);
    } else if (action == MarkStart) {
      MarkAt(scb, ScbCursor{block, at, static_cast<std::uint32_t>(end - at)});
    } else if (action) {
      // The record as the generic round hands it to the action, and on
      // from where the action leaves the scan, as the generic round goes
      // on, when it would hand back to these rounds.
      scb->mark = ScbCursor{block, at, static_cast<std::uint32_t>(end - at)};
      scb->scan = scb->mark;
      StepCursor(scb->scan, length);
      scb->match = state->text + length;
      scb->current_state = state;
      scb->region_budget = budget_at();
      action(scb);
      flags = ReadFlags(scb);
      const ScbCursor& place = scb->scan;
      block = place.block;
      at = place.position;
      end = at + place.left;
      set_budget(scb->region_budget - static_cast<std::int32_t>(length));
      const bool inside = enter_match(state, facts);
      if (!inside || at >= limit || (flags & (kFlagSkipping | kFlagSuspended))) {
        leave(state->match_state, place);
        return true;
      }
      continue;
    }
    at += length;
    if (!enter_match(state, facts)) {
      leave(state->match_state, reached());
      return true;
    }
    if (at >= limit) {
      settle();
      return true;
    }
  }
}

// Bulk skipping of a counted region: no comparing, the mark jumps.
void SkipRegion(Walk& walk) {
  if (walk.budget < static_cast<std::int32_t>(walk.scan.left)) {
    StepCursor(walk.mark, static_cast<std::uint32_t>(walk.budget > 0 ? walk.budget : 0));
    walk.budget = 0;
  } else {
    walk.budget -= static_cast<std::int32_t>(walk.scan.left);
    StepCursor(walk.mark, walk.scan.left);
  }
  SetCursor(walk.scan, walk.mark);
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

  CycleMemo cycles(scb->states);
  Walk walk(scb, cycles);
  while (walk.scan.left) {
    // A run ends at a byte that may begin a text: it is compared at once.
    // The generic round takes what the fast rounds leave.
    if (!FastRounds(scb, walk, scb->states) &&
        (!ConsumeRun(scb, walk) || (walk.scan.left && walk.budget > 0 && !walk.Skipping())))
      Compare(scb, walk);

    if (walk.flags & (kFlagSuspended | kFlagSkipping)) {
      if (!walk.Skipping()) break;
      SkipRegion(walk);
    }
    if (walk.budget < 1) CallOut(scb, walk, scb->region_action ? scb->region_action : Restart);
  }
  walk.Spill(scb);

  // A text begun but not yet matched stays queued from its first byte.
  if (!scb->hold_point && scb->mark.left && !(ReadFlags(scb) & kFlagSkipping)) scb->hold_point = scb->mark.block;
  return scb->hold_point;
}

}  // namespace kestrel::pagesift
