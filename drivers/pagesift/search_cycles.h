// Runs of bytes that the walk can consume in one step. A state at the start
// of its text may lead a byte that begins none of the texts on its way
// through alternatives (which go on without consuming) to a state that
// consumes it and leads back to the first: a search cycle. Every such byte
// leaves the walk where it was, one byte further on, and nothing else
// happens, so a run of them goes at once.
#pragma once
#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pagesift/char_tables.h"
#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

// States 53 to 57 and 58 to 63 are the longest cycles of the table.
inline constexpr unsigned kMostCycleStates = 6;

// Up to this many distinct stop bytes are compared as a list, 16 bytes at
// a time; a cycle with more is read through its bitmap.
inline constexpr unsigned kMostListedStops = 8;

struct SearchCycle {
  bool found;                         // the state begins a cycle
  bool releases;                      // its consuming state releases while searching
  std::array<std::uint64_t, 4> stops; // the bytes that begin a text of the cycle
  std::uint8_t listed;                // how many distinct stop bytes; above the list's size: not listed
  std::array<std::uint8_t, kMostListedStops> list;  // the first of them, the places after repeating the first
};

// The cycle that begins at state, read from the states themselves.
SearchCycle CycleFrom(const ParserNode* state);

inline bool IsStop(const SearchCycle& cycle, std::uint8_t byte) { return cycle.stops[byte >> 6] >> (byte & 63) & 1; }

// How many of the n bytes at data come before one that begins a text of
// the cycle. Never reads past data + n.
inline std::uint32_t BytesBeforeStop(const SearchCycle& cycle, const std::uint8_t* data, std::uint32_t n) {
  std::uint32_t i = 0;
#if defined(__SSE2__)
  if (cycle.listed > 0 && cycle.listed <= kMostListedStops) {
    const auto wanted = [&cycle](unsigned k) { return _mm_set1_epi8(static_cast<char>(cycle.list[k])); };
    const __m128i w0 = wanted(0), w1 = wanted(1);
    const bool two = cycle.listed <= 2;  // most cycles: one character in both cases, or a pair
    const __m128i w2 = wanted(2), w3 = wanted(3), w4 = wanted(4), w5 = wanted(5), w6 = wanted(6), w7 = wanted(7);
    for (; i + 16 <= n; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, w0), _mm_cmpeq_epi8(bytes, w1));
      if (!two) {
        const __m128i more = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, w2), _mm_cmpeq_epi8(bytes, w3)),
                                          _mm_or_si128(_mm_cmpeq_epi8(bytes, w4), _mm_cmpeq_epi8(bytes, w5)));
        hits = _mm_or_si128(_mm_or_si128(hits, more),
                            _mm_or_si128(_mm_cmpeq_epi8(bytes, w6), _mm_cmpeq_epi8(bytes, w7)));
      }
      if (const int mask = _mm_movemask_epi8(hits)) return i + static_cast<std::uint32_t>(__builtin_ctz(mask));
    }
  }
#endif
  while (i < n && !IsStop(cycle, data[i])) ++i;
  return i;
}

// The index of a state among states; kParserStateCount for one that is not
// among them.
inline std::uint32_t StateIndex(const ParserNode* states, const ParserNode* state) {
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(state) - reinterpret_cast<std::uintptr_t>(states);
  return offset < sizeof(ParserNode) * kParserStateCount ? static_cast<std::uint32_t>(offset / sizeof(ParserNode))
                                                         : kParserStateCount;
}

// What the states of every connection share, read once from states built
// by BuildStates: texts, kinds and mismatch states never change after it
// (actions change only match states and actions).
struct StateShape {
  // Each state's text and the lower-case form of each of its characters,
  // zero-padded to 16 bytes: a text compared with the data in one step.
  struct alignas(16) TextForms {
    std::array<std::uint8_t, 16> exact;
    std::array<std::uint8_t, 16> folded;
  };
  std::array<TextForms, kParserStateCount> texts;
  std::array<SearchCycle, kParserStateCount> cycles;
  // From a state on through its alternatives, the index of the first state
  // that consumes, has an empty text, or whose text the byte can begin.
  std::array<std::array<std::uint8_t, 256>, kParserStateCount> chain_end;
};

const StateShape& SharedShape();

// How many of the 16 bytes at data match the text (as ByteMatches tells)
// before the first that does not; 16 when all do.
inline std::uint32_t MatchingBytes(const StateShape::TextForms& text, const std::uint8_t* data) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i exact = _mm_load_si128(reinterpret_cast<const __m128i*>(text.exact.data()));
  const __m128i folded = _mm_load_si128(reinterpret_cast<const __m128i*>(text.folded.data()));
  const int same = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, exact), _mm_cmpeq_epi8(bytes, folded)));
  return static_cast<std::uint32_t>(__builtin_ctz(~static_cast<unsigned>(same)));
#else
  std::uint32_t i = 0;
  while (i < 16 && (data[i] == text.exact[i] || data[i] == text.folded[i])) ++i;
  return i;
#endif
}

// The chain end of CycleMemo::ChainEnd, read from the states themselves.
inline ParserNode* ChainEndFrom(ParserNode* state, std::uint8_t byte) {
  while (!(state->kind & (kKindSearch | kKindAdvance)) && state->text[0] && !ByteMatches(byte, state->text[0]))
    state = state->mismatch_state;
  return state;
}

// The cycles and alternative chains of one connection's states, from the
// shared shape, and from the states themselves for a state not among them.
class CycleMemo {
 public:
  explicit CycleMemo(const ParserNode* states) : states_(states), shape_(SharedShape()) {}

  const SearchCycle& Of(const ParserNode* state) {
    const std::uint32_t index = StateIndex(states_, state);
    if (index < kParserStateCount) return shape_.cycles[index];
    outside_ = CycleFrom(state);
    return outside_;
  }

  // The text forms of state; null for a state not among the connection's.
  const StateShape::TextForms* TextOf(const ParserNode* state) const {
    const std::uint32_t index = StateIndex(states_, state);
    return index < kParserStateCount ? &shape_.texts[index] : nullptr;
  }

  // Where a byte that comes to state through a mismatch stops: the state
  // itself or the first alternative after it that the byte cannot pass.
  ParserNode* ChainEnd(ParserNode* state, std::uint8_t byte) const {
    const std::uint32_t index = StateIndex(states_, state);
    if (index < kParserStateCount) return state + (shape_.chain_end[index][byte] - static_cast<std::int32_t>(index));
    return ChainEndFrom(state, byte);
  }

 private:
  const ParserNode* states_;
  const StateShape& shape_;
  SearchCycle outside_;  // a state not in the array
};

}  // namespace kestrel::pagesift
