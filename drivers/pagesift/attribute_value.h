// The held element of a connection: whether its bytes are still queued,
// and reading its attribute values (SRC= or HREF=).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pagesift/char_tables.h"
#include "pagesift/http_scb.h"
#include "pagesift/scb_cursor.h"

namespace kestrel::pagesift {

inline constexpr std::size_t kAttributeValueLimit = 255;

// An attribute value as read, zero-terminated, in place: the element
// checks read one per element and allocate nothing.
struct ValueText {
  ValueText() { text[0] = '\0'; }

  char text[kAttributeValueLimit + 1];
  std::uint32_t length = 0;

  void Clear() {
    length = 0;
    text[0] = '\0';
  }
  std::string_view view() const { return {text, length}; }
  bool empty() const { return length == 0; }
};

// From the cursor: skips name, blanks (spaces, tabs and, with line_breaks,
// CR and LF), "=", blanks and an opening double quote, and reads the value
// up to a double quote, ">", space, tab, CR or LF, at most
// kAttributeValueLimit bytes, not beyond end. The cursor ends after the
// value (and its closing quote). False when no "=" follows the name.
bool ReadAttributeValue(ScbCursor& cursor, const ScbCursor& end, const char* name, bool line_breaks,
                        ValueText* value);

// True while the block of the work cursor is still queued, so that the
// element from the work cursor to the scan cursor may be read and changed.
// A construct whose hold was cleared on the way (a "</A" that was no end
// tag releases the anchor's start) may have lost its first blocks.
bool ElementStillQueued(const HttpScb* scb);

// True when the cursor stands at end (a place in the same queue). Asked at
// every byte of the element loops: two different bytes tell at once, and
// only a cursor at the end of its block is settled, out of line.
bool SettledAtPlace(ScbCursor cursor, ScbCursor end);
inline bool AtPlace(const ScbCursor& cursor, const ScbCursor& end) {
  if (cursor.position == end.position) return true;
  if (cursor.left && end.left) return false;  // two different bytes
  return SettledAtPlace(cursor, end);
}

// The cursor is short of end.
inline bool Inside(const ScbCursor& cursor, const ScbCursor& end) { return cursor.left && !AtPlace(cursor, end); }

// Calls run(data, n) for the bytes from the cursor up to end, each block's
// bytes in one call.
template <class Run>
void ForEachRunBefore(ScbCursor from, const ScbCursor& end, Run run) {
  for (SettleCursor(from); from.left && !AtPlace(from, end);) {
    const std::uint32_t n = BytesInBlockBefore(from, end);
    run(from.position, n);
    StepCursor(from, n);
  }
}

// How many bytes from the cursor, within its block and before end, match
// neither character (as ByteMatches tells): a scan for texts that begin
// with one of them may step over them at once.
std::uint32_t BytesMatchingNeither(const ScbCursor& at, const ScbCursor& end, char first, char second);

// The places where either of two texts (of two characters or more, in
// capitals) may begin, judged by their first two characters as ByteMatches
// tells, found 16 at a time; made once for a pair of texts.
class PairStarts {
 public:
  PairStarts(const char* first, const char* second);

  // How many of the n bytes at data begin neither text. The last of them,
  // whose next byte may lie in the next block, stops the run when it matches
  // a first character. Reads no byte from data + readable on (readable >= n).
  // Inline: the element loops call it for every run.
  std::uint32_t BytesBefore(const std::uint8_t* data, std::uint32_t n, std::uint32_t readable) const {
    // Every place but the last, whose next byte is judged with it.
    std::uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 1 < n; i += 16) {
      const int mask = i + 17 <= readable ? StartsIn(data + i) : StartsNearEnd(data + i, readable - i);
      if (mask) {
        const std::uint32_t place = i + static_cast<std::uint32_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        if (place + 1 < n) return place;
        break;
      }
    }
#else
    (void)readable;
    for (; i + 1 < n; ++i)
      for (const auto& text : chars_)
        if (ByteMatches(data[i], text[0]) && ByteMatches(data[i + 1], text[1])) return i;
#endif
    if (n && (ByteMatches(data[n - 1], chars_[0][0]) || ByteMatches(data[n - 1], chars_[1][0]))) return n - 1;
    return n;
  }

  // The same from the cursor, within its block and before end.
  std::uint32_t BytesBefore(const ScbCursor& at, const ScbCursor& end) const {
    return BytesBefore(at.position, BytesInBlockBefore(at, end), at.left);
  }

 private:
#if defined(__SSE2__)
  // The 16 places at data; reads 17 bytes.
  int StartsIn(const std::uint8_t* data) const {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 1));
    const auto is = [](__m128i bytes, __m128i exact, __m128i folded) {
      return _mm_or_si128(_mm_cmpeq_epi8(bytes, exact), _mm_cmpeq_epi8(bytes, folded));
    };
    const auto pair = [&](unsigned k) {
      return _mm_and_si128(is(here, exact_[k][0], folded_[k][0]), is(next, exact_[k][1], folded_[k][1]));
    };
    return _mm_movemask_epi8(_mm_or_si128(pair(0), pair(1)));
  }
  // The same where fewer than 17 bytes can be read (readable of them).
  int StartsNearEnd(const std::uint8_t* data, std::uint32_t readable) const;
  __m128i exact_[2][2];
  __m128i folded_[2][2];
#endif
  char chars_[2][2];  // the first two characters of each text
};

// Moves the cursor to the first place before end where text (in capitals)
// begins and lies wholly before end. False, the cursor unmoved, when none.
bool FindBefore(ScbCursor& cursor, const ScbCursor& end, const char* text);

// The value of the first name= attribute (SRC, HREF) from the cursor up to
// end, read as ReadAttributeValue does with spaces and tabs as blanks;
// empty when there is none.
ValueText FindAttribute(ScbCursor cursor, const ScbCursor& end, const char* name);

}  // namespace kestrel::pagesift
