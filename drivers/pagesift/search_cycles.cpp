/*
 * Works out in advance what each recognizer state does with each byte, so that the walks can look
 * it up. CycleFrom follows a state's alternatives to find the bytes that end a run, and StepOf
 * packs the outcome for one state and byte into 16 bits. ReadShape applies both to a scratch set
 * of states from BuildStates. The result holds indexes and copied texts, no pointers, so it serves
 * the states of every connection.
 */
#include "pagesift/search_cycles.h"

#include "pagesift/parser_states.h"

namespace kestrel::pagesift {

namespace {

void AddStop(SearchCycle& cycle, std::uint8_t byte) {
  if (IsStop(cycle, byte)) return;
  // The upper two bits pick the word and the lower six the bit: 'S' is 83, thus word 1, bit 19.
  cycle.stops[byte >> 6] |= std::uint64_t{1} << (byte & 63);
  if (cycle.listed < kMostListedStops) cycle.list[cycle.listed] = byte;
  // Counts on past the size of the list, which tells readers that the list is incomplete and the
  // bitmap must be used.
  ++cycle.listed;
}

// The step of StateShape::steps for the state at index and the byte; the
// state's cycle is read already.
std::uint16_t StepOf(const StateShape& shape, ParserNode* states, unsigned index, unsigned byte) {
  const auto b = static_cast<std::uint8_t>(byte);
  const ParserNode* end = ChainEndFrom(&states[index], b);
  // Has to be tested again, since the chain also ends at a consuming state whose text the byte
  // does not begin. An empty text begins with no byte, not even zero.
  const bool begins = end->text[0] && ByteMatches(b, end->text[0]);
  // The index stays within the low seven bits, clear of the flags added below.
  std::uint16_t step = static_cast<std::uint16_t>(end - states);
  if (begins) step |= StateShape::kBeginsText;
  if (end->text_length == 0 || (begins && end->text_length == 1)) step |= StateShape::kMatchesAtOnce;
  const SearchCycle& cycle = shape.cycles[index];
  if (cycle.found && !IsStop(cycle, b)) step |= StateShape::kPasses | (cycle.releases ? StateShape::kReleases : 0);
  return step;
}

StateShape ReadShape() {
  std::array<ParserNode, kParserStateCount> states{};
  HttpScb scb{};
  scb.states = states.data();
  BuildStates(&scb);
  StateShape shape;
  for (unsigned i = 0; i < kParserStateCount; ++i) {
    shape.texts[i] = {};
    for (unsigned k = 0; states[i].text[k]; ++k) {
      const auto c = static_cast<std::uint8_t>(states[i].text[k]);
      shape.texts[i].exact[k] = c;
      shape.texts[i].folded[k] = LowerCase(c);
    }
    shape.cycles[i] = CycleFrom(&states[i]);
    shape.mismatch[i] = static_cast<std::uint8_t>(states[i].mismatch_state - states.data());
    // Where actions set the match state, the likeliest is the state itself.
    const ParserNode* match = states[i].match_state ? states[i].match_state : &states[i];
    const auto match_index = static_cast<std::uint32_t>(match - states.data());
    shape.facts[i] = {static_cast<std::uint8_t>(match_index),
                      static_cast<std::uint16_t>(match_index * sizeof(ParserNode)),
                      static_cast<std::uint8_t>(states[i].text_length),
                      (states[i].kind & (kKindSearch | kKindAdvance)) != 0,
                      (states[i].kind & kKindReleaseWhileSearching) != 0};
    for (unsigned byte = 0; byte < 256; ++byte) shape.steps[i][byte] = StepOf(shape, states.data(), i, byte);
  }
  return shape;
}

}  // namespace

SearchCycle CycleFrom(const ParserNode* start) {
  SearchCycle cycle{false, false, {}, 0, {}, {}};
  const ParserNode* state = start;
  for (unsigned n = 0; n < kMostCycleStates; ++n) {
    const char c = state->text[0];
    if (!c) return {};  // an empty text matches at once
    AddStop(cycle, static_cast<std::uint8_t>(c));
    // For a character without case this adds the same byte, which AddStop drops: '<' lists one
    // stop, 'S' two.
    AddStop(cycle, LowerCase(static_cast<std::uint8_t>(c)));
    if (state->kind & (kKindSearch | kKindAdvance)) {
      // If the consuming state leads elsewhere, a passed byte would change the walk's state, so
      // there is no run to skip.
      if (state->mismatch_state != start) return {};
      cycle.found = true;
      // With three stops, places 3 to 7 repeat the first. Zeroes there would make the eight-way
      // compare stop at zero bytes in the data.
      for (unsigned k = cycle.listed; k < kMostListedStops; ++k) cycle.list[k] = cycle.list[0];
      for (unsigned k = 0; k < kMostListedStops; ++k) cycle.spread[k].fill(cycle.list[k]);
      cycle.releases = state->kind & kKindReleaseWhileSearching;
      return cycle;
    }
    state = state->mismatch_state;
  }
  // No consuming state came up within the limit, which also ends a ring of alternatives that never
  // consumes.
  return {};
}

static_assert(kParserStateCount <= StateShape::kIndexBits + 1, "an index fits in its bits of a step");
static_assert(sizeof(StateShape::Facts) == 8, "a state's facts are read at a scale of eight");
// Filled at run time, so initializers of statics in other source files must not rely on it.
const StateShape kSharedShape = ReadShape();

}  // namespace kestrel::pagesift
