#include "pagesift/search_cycles.h"

#include "pagesift/parser_states.h"

namespace kestrel::pagesift {

namespace {

void AddStop(SearchCycle& cycle, std::uint8_t byte) {
  if (IsStop(cycle, byte)) return;
  cycle.stops[byte >> 6] |= std::uint64_t{1} << (byte & 63);
  if (cycle.listed < kMostListedStops) cycle.list[cycle.listed] = byte;
  ++cycle.listed;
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
    for (unsigned byte = 0; byte < 256; ++byte) {
      const ParserNode* end = ChainEndFrom(&states[i], static_cast<std::uint8_t>(byte));
      shape.chain_end[i][byte] = static_cast<std::uint8_t>(end - states.data());
    }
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
    AddStop(cycle, LowerCase(static_cast<std::uint8_t>(c)));
    if (state->kind & (kKindSearch | kKindAdvance)) {
      if (state->mismatch_state != start) return {};
      cycle.found = true;
      for (unsigned k = cycle.listed; k < kMostListedStops; ++k) cycle.list[k] = cycle.list[0];
      for (unsigned k = 0; k < kMostListedStops; ++k) cycle.spread[k].fill(cycle.list[k]);
      cycle.releases = state->kind & kKindReleaseWhileSearching;
      return cycle;
    }
    state = state->mismatch_state;
  }
  return {};
}

const StateShape kSharedShape = ReadShape();

}  // namespace kestrel::pagesift
