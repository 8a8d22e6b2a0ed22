#include "pagesift/search_cycles.h"

#include "pagesift/char_tables.h"
#include "pagesift/scb_cursor.h"

namespace kestrel::pagesift {

namespace {

void AddStop(SearchCycle& cycle, std::uint8_t byte) { cycle.stops[byte >> 6] |= std::uint64_t{1} << (byte & 63); }

bool IsStop(const SearchCycle& cycle, std::uint8_t byte) { return cycle.stops[byte >> 6] >> (byte & 63) & 1; }

}  // namespace

SearchCycle CycleFrom(const ParserNode* start) {
  SearchCycle cycle{false, false, true, start->text[0], {}};
  const ParserNode* state = start;
  for (unsigned n = 0; n < kMostCycleStates; ++n) {
    const char c = state->text[0];
    if (!c) return {};  // an empty text matches at once
    if (c != cycle.first) cycle.one_character = false;
    AddStop(cycle, static_cast<std::uint8_t>(c));
    AddStop(cycle, LowerCase(static_cast<std::uint8_t>(c)));
    if (state->kind & (kKindSearch | kKindAdvance)) {
      if (state->mismatch_state != start) return {};
      cycle.found = true;
      cycle.releases = state->kind & kKindReleaseWhileSearching;
      return cycle;
    }
    state = state->mismatch_state;
  }
  return {};
}

std::uint32_t BytesBeforeStop(const SearchCycle& cycle, const std::uint8_t* data, std::uint32_t n) {
  if (cycle.one_character) return BytesBeforeMatch(data, n, cycle.first);
  std::uint32_t i = 0;
  while (i < n && !IsStop(cycle, data[i])) ++i;
  return i;
}

}  // namespace kestrel::pagesift
