// Runs of bytes that the walk can consume in one step. A state at the start
// of its text may lead a byte that begins none of the texts on its way
// through alternatives (which go on without consuming) to a state that
// consumes it and leads back to the first: a search cycle. Every such byte
// leaves the walk where it was, one byte further on, and nothing else
// happens, so a run of them goes at once.
#pragma once
#include <array>
#include <bitset>
#include <cstdint>

#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

// States 53 to 57 and 58 to 63 are the longest cycles of the table.
inline constexpr unsigned kMostCycleStates = 6;

struct SearchCycle {
  bool found;                         // the state begins a cycle
  bool releases;                      // its consuming state releases while searching
  bool one_character;                 // every text begins with the one character
  char first;                         // that character
  std::array<std::uint64_t, 4> stops; // the bytes that begin a text of the cycle
};

// The cycle that begins at state, read from the states themselves.
SearchCycle CycleFrom(const ParserNode* state);

// How many of the n bytes at data come before one that begins a text of
// the cycle.
std::uint32_t BytesBeforeStop(const SearchCycle& cycle, const std::uint8_t* data, std::uint32_t n);

// The cycles of one connection's states, each read on first use, for the
// length of one walk.
class CycleMemo {
 public:
  explicit CycleMemo(const ParserNode* states) : states_(states) {}

  const SearchCycle& Of(const ParserNode* state) {
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(state) - reinterpret_cast<std::uintptr_t>(states_);
    if (offset >= sizeof(ParserNode) * kParserStateCount) return Read(outside_, state);
    const std::size_t index = offset / sizeof(ParserNode);
    if (known_[index]) return cycles_[index];
    known_[index] = true;
    return Read(cycles_[index], state);
  }

 private:
  static const SearchCycle& Read(SearchCycle& into, const ParserNode* state) {
    into = CycleFrom(state);
    return into;
  }

  const ParserNode* states_;
  std::bitset<kParserStateCount> known_;
  std::array<SearchCycle, kParserStateCount> cycles_;  // those known
  SearchCycle outside_;                                // a state not in the array
};

}  // namespace kestrel::pagesift
