// Runs of bytes that the walk can consume in one step. A state at the start
// of its text may lead a byte that begins none of the texts on its way
// through alternatives (which go on without consuming) to a state that
// consumes it and leads back to the first: a search cycle. Every such byte
// leaves the walk where it was, one byte further on, and nothing else
// happens, so a run of them goes at once.
#pragma once
#include <algorithm>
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
  // Each listed byte 16 times over, as the compare reads it: a run starts
  // with loads instead of spreading bytes across registers.
  alignas(16) std::array<std::array<std::uint8_t, 16>, kMostListedStops> spread;
};

// The cycle that begins at state, read from the states themselves.
SearchCycle CycleFrom(const ParserNode* state);

inline bool HasByte(const std::array<std::uint64_t, 4>& bits, std::uint8_t byte) {
  return bits[byte >> 6] >> (byte & 63) & 1;
}
inline bool IsStop(const SearchCycle& cycle, std::uint8_t byte) { return HasByte(cycle.stops, byte); }

// How many of the n bytes at data come before one that begins a text of
// the cycle. Reads no byte from data + readable on (readable >= n): where
// bytes after the n may be read, a short run is still compared 16 places
// at a time.
inline std::uint32_t BytesBeforeStop(const SearchCycle& cycle, const std::uint8_t* data, std::uint32_t n,
                                     std::uint32_t readable) {
  const std::uint8_t* at = data;
#if defined(__SSE2__)
  // 16 places at a time while some of them are among the n: the last step
  // may look past them, into the readable bytes.
  const std::uint32_t reach = std::min(readable, n + 15);
  if (reach >= 16 && cycle.listed > 0 && cycle.listed <= kMostListedStops) {
    const std::uint8_t* const last = data + (reach - 16);
    const auto wanted = [&cycle](unsigned k) {
      return _mm_load_si128(reinterpret_cast<const __m128i*>(cycle.spread[k].data()));
    };
    const auto bytes = [](const std::uint8_t* from) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    };
    const auto found = [data, n](const std::uint8_t* from, int mask) {
      return std::min(n, static_cast<std::uint32_t>(from - data) +
                             static_cast<std::uint32_t>(__builtin_ctz(static_cast<unsigned>(mask))));
    };
    const __m128i w0 = wanted(0);
    if (cycle.listed == 1) {  // most cycles: one character that has no other case
      for (; at <= last; at += 16)
        if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes(at), w0))) return found(at, mask);
    } else if (cycle.listed == 2) {  // one character in both cases, or a pair
      const __m128i w1 = wanted(1);
      for (; at <= last; at += 16) {
        const __m128i here = bytes(at);
        if (const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(here, w0), _mm_cmpeq_epi8(here, w1))))
          return found(at, mask);
      }
    } else {
      const __m128i w1 = wanted(1), w2 = wanted(2), w3 = wanted(3), w4 = wanted(4), w5 = wanted(5), w6 = wanted(6),
                    w7 = wanted(7);
      for (; at <= last; at += 16) {
        const __m128i here = bytes(at);
        const __m128i more = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(here, w2), _mm_cmpeq_epi8(here, w3)),
                                          _mm_or_si128(_mm_cmpeq_epi8(here, w4), _mm_cmpeq_epi8(here, w5)));
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(here, w0), _mm_cmpeq_epi8(here, w1)), more),
                         _mm_or_si128(_mm_cmpeq_epi8(here, w6), _mm_cmpeq_epi8(here, w7)));
        if (const int mask = _mm_movemask_epi8(hits)) return found(at, mask);
      }
    }
  }
#else
  (void)readable;
#endif
  const std::uint8_t* const stop = data + n;
  while (at < stop && !IsStop(cycle, *at)) ++at;
  return std::min(static_cast<std::uint32_t>(at - data), n);
}
inline std::uint32_t BytesBeforeStop(const SearchCycle& cycle, const std::uint8_t* data, std::uint32_t n) {
  return BytesBeforeStop(cycle, data, n, n);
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
  std::array<std::uint8_t, kParserStateCount> mismatch;  // the index of each state's mismatch state
  // What the table fixes of each state, beside its text and budget, in one
  // place, eight bytes a state.
  struct alignas(8) Facts {
    std::uint8_t match;        // the index of its match state as built (its own where actions set it)
    std::uint16_t match_offset;  // that state's byte offset in the array
    std::uint8_t text_length;
    bool consumes;             // on a mismatch (search or advance)
    bool releases;             // a consumed byte clears the hold point
  };
  std::array<Facts, kParserStateCount> facts;
  // For each state and byte, what a round that starts the state's text
  // with the byte does, in one read: the index of the state the byte stops
  // at from the state on through its alternatives (the first that
  // consumes, has an empty text, or whose text the byte can begin), with
  // kBeginsText when the byte begins that state's text, kMatchesAtOnce
  // when that text is then matched whole (empty, or the byte alone), and
  // kPasses when a run of the state's cycle passes over the byte, with
  // kReleases when such a run releases.
  static constexpr std::uint16_t kIndexBits = 0x7F;
  static constexpr std::uint16_t kBeginsText = 0x80;
  static constexpr std::uint16_t kMatchesAtOnce = 0x100;
  static constexpr std::uint16_t kPasses = 0x200;
  static constexpr std::uint16_t kReleases = 0x400;
  std::array<std::array<std::uint16_t, 256>, kParserStateCount> steps;
};

// Built as the module loads; the walks reach it at a fixed address.
extern const StateShape kSharedShape;

// True when next, a match state in states, is the one the table gives the
// state of facts: its index is then facts.match, found without dividing.
inline bool IsBuiltMatch(const ParserNode* states, const StateShape::Facts& facts, const ParserNode* next) {
  return reinterpret_cast<std::uintptr_t>(next) - reinterpret_cast<std::uintptr_t>(states) == facts.match_offset;
}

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
// A walk that keeps the index of its state beside the pointer asks by index
// (kParserStateCount for a state outside the array) and moves along the
// mismatch states and chains without dividing pointers.
class CycleMemo {
 public:
  explicit CycleMemo(const ParserNode* states) : states_(states) {}

  std::uint32_t IndexOf(const ParserNode* state) const { return StateIndex(states_, state); }

  const SearchCycle& Of(const ParserNode* state) { return Of(state, IndexOf(state)); }
  const SearchCycle& Of(const ParserNode* state, std::uint32_t index) {
    if (index < kParserStateCount) return kSharedShape.cycles[index];
    outside_ = CycleFrom(state);
    return outside_;
  }

  // The text forms of a state; null for a state not among the connection's.
  const StateShape::TextForms* TextOf(std::uint32_t index) const {
    return index < kParserStateCount ? &kSharedShape.texts[index] : nullptr;
  }

  // The index of the state's match state as it stands now (actions may
  // change it): no pointer division while it is the table's.
  std::uint32_t MatchIndexOf(const ParserNode* state, std::uint32_t index) const {
    const ParserNode* next = state->match_state;
    if (index < kParserStateCount && IsBuiltMatch(states_, kSharedShape.facts[index], next))
      return kSharedShape.facts[index].match;
    return IndexOf(next);
  }

  // Moves state and its index to the state's mismatch state.
  void ToMismatch(ParserNode*& state, std::uint32_t& index) const {
    state = state->mismatch_state;
    index = index < kParserStateCount ? kSharedShape.mismatch[index] : IndexOf(state);
  }

  // Where a byte that comes to state through a mismatch stops: the state
  // itself or the first alternative after it that the byte cannot pass.
  ParserNode* ChainEnd(ParserNode* state, std::uint8_t byte) const {
    std::uint32_t index = IndexOf(state);
    ToChainEnd(state, index, byte);
    return state;
  }
  void ToChainEnd(ParserNode*& state, std::uint32_t& index, std::uint8_t byte) const {
    if (index < kParserStateCount) {
      const std::uint32_t end = kSharedShape.steps[index][byte] & StateShape::kIndexBits;
      state += static_cast<std::int32_t>(end) - static_cast<std::int32_t>(index);
      index = end;
    } else {
      state = ChainEndFrom(state, byte);
      index = IndexOf(state);
    }
  }

 private:
  const ParserNode* states_;
  SearchCycle outside_;  // a state not in the array
};

}  // namespace kestrel::pagesift
