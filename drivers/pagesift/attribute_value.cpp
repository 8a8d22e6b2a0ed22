/*
 * Reads attribute values out of an HTML element whose bytes may be spread over several queued
 * blocks. FindAttribute uses FindBefore to reach each place where the name stands and
 * ReadAttributeValue to parse from there, until one is followed by "=". The scans go block by
 * block, 16 bytes at a time where SSE2 is present, with byte loops for the rest.
 */
#include "pagesift/attribute_value.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pagesift/char_tables.h"
#include "pagesift/scb_cursor.h"

namespace kestrel::pagesift {

namespace {

bool IsBlank(std::uint8_t byte, bool line_breaks) {
  return byte == ' ' || byte == '\t' || (line_breaks && (byte == '\r' || byte == '\n'));
}

bool EndsValue(std::uint8_t byte) {
  return byte == '"' || byte == '>' || byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

// How many of the n bytes at data come before one that ends a value.
std::uint32_t ValueRun(const std::uint8_t* data, std::uint32_t n) {
  std::uint32_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), close = _mm_set1_epi8('>'), space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  // Loads only whole groups of 16 within n, so nothing past the run is read; the byte loop below
  // takes the up to 15 left.
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i ends = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, close)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab))),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    // The lowest set bit marks the first ending byte: ab"> at the start of a group sets bits 2 and
    // 3, giving i + 2.
    if (const int mask = _mm_movemask_epi8(ends)) return i + static_cast<std::uint32_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && !EndsValue(data[i])) ++i;
  return i;
}

void SkipBlanks(ScbCursor& cursor, const ScbCursor& end, bool line_breaks) {
  while (Inside(cursor, end) && IsBlank(CursorByte(cursor), line_breaks)) StepCursor(cursor, 1);
}

}  // namespace

bool ElementStillQueued(const HttpScb* scb) {
  // The walk compares addresses only, so a work block that has left the queue is not read.
  if (!scb->work.block) return false;
  for (const coredriver::PacketRecord* block = scb->queue_head; block; block = block->link)
    if (block == scb->work.block) return true;
  return false;
}

// Works on copies, so the caller's cursors do not move. Settling makes the end of one block and
// the start of the next compare as the same place.
bool SettledAtPlace(ScbCursor cursor, ScbCursor end) {
  SettleCursor(cursor);
  SettleCursor(end);
  return cursor.position == end.position;
}

std::uint32_t BytesMatchingNeither(const ScbCursor& at, const ScbCursor& end, char first, char second) {
  const std::uint32_t n = BytesInBlockBefore(at, end);
  std::uint32_t i = 0;
#if defined(__SSE2__)
  // A byte matches a character when it is the character or its lower-case
  // form: four bytes to look for, 16 places at a time.
  const auto spread = [](char c) { return _mm_set1_epi8(c); };
  const auto folded = [](char c) { return static_cast<char>(LowerCase(static_cast<std::uint8_t>(c))); };
  const __m128i a = spread(first), b = spread(folded(first)), c = spread(second), d = spread(folded(second));
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at.position + i));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, a), _mm_cmpeq_epi8(bytes, b)),
                                      _mm_or_si128(_mm_cmpeq_epi8(bytes, c), _mm_cmpeq_epi8(bytes, d)));
    if (const int mask = _mm_movemask_epi8(hits)) return i + static_cast<std::uint32_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && !ByteMatches(at.position[i], first) && !ByteMatches(at.position[i], second)) ++i;
  return i;
}

PairStarts::PairStarts(const char* first, const char* second) {
  const char* texts[2] = {first, second};
  for (unsigned k = 0; k < 2; ++k)
    for (unsigned j = 0; j < 2; ++j) {
      chars_[k][j] = texts[k][j];
#if defined(__SSE2__)
      exact_[k][j] = _mm_set1_epi8(texts[k][j]);
      folded_[k][j] = _mm_set1_epi8(static_cast<char>(LowerCase(static_cast<std::uint8_t>(texts[k][j]))));
#endif
    }
}

#if defined(__SSE2__)
int PairStarts::StartsNearEnd(const std::uint8_t* data, std::uint32_t readable) const {
  // The bytes through a copy whose zero bytes begin nothing.
  alignas(16) std::uint8_t last[32] = {};
  // At most 16 bytes are readable here but StartsIn reads 17, so the last one is paired with a
  // zero and yields no start; BytesBefore judges the last byte of its run separately.
  std::memcpy(last, data, readable);
  return StartsIn(last);
}
#endif

bool ReadAttributeValue(ScbCursor& cursor, const ScbCursor& end, const char* name, bool line_breaks,
                        ValueText* value) {
  value->Clear();
  // Steps over the name by its length without comparing, so the cursor must already stand on a
  // match.
  for (const char* c = name; *c && Inside(cursor, end); ++c) StepCursor(cursor, 1);
  SkipBlanks(cursor, end, line_breaks);
  if (!Inside(cursor, end) || CursorByte(cursor) != '=') return false;
  StepCursor(cursor, 1);
  SkipBlanks(cursor, end, line_breaks);
  if (Inside(cursor, end) && CursorByte(cursor) == '"') StepCursor(cursor, 1);
  // The value's bytes in each block go in one step.
  while (Inside(cursor, end) && value->length < kAttributeValueLimit) {
    const std::uint8_t* bytes = cursor.position;
    const std::uint32_t room = static_cast<std::uint32_t>(kAttributeValueLimit - value->length);
    const std::uint32_t n = std::min(BytesInBlockBefore(cursor, end), room);
    const std::uint32_t taken = ValueRun(bytes, n);
    std::memcpy(value->text + value->length, bytes, taken);
    value->length += taken;
    value->text[value->length] = '\0';
    StepCursor(cursor, taken);
    // A run shorter than n met an ending byte, and one equal to room filled the text; otherwise
    // the value may go on in the next block. With 250 bytes held, room is 5, so a longer value is
    // cut at 255.
    if (taken < n || taken == room) break;
  }
  if (Inside(cursor, end) && CursorByte(cursor) == '"') StepCursor(cursor, 1);
  return true;
}

bool FindBefore(ScbCursor& cursor, const ScbCursor& end, const char* text) {
  for (ScbCursor at = cursor; Inside(at, end); StepCursor(at, 1)) {
    if (text[0]) {
      if (const std::uint32_t run = BytesMatchingNeither(at, end, text[0], text[0])) {
        // For a run of 5, 4 steps here and 1 from the loop reach the first byte not yet ruled out.
        StepCursor(at, run - 1);  // and one more as the loop goes on
        continue;
      }
    }
    if (!CursorStartsWith(at, text)) continue;
    ScbCursor after = at;
    bool inside = true;
    for (const char* c = text; *c && inside; ++c) {
      inside = Inside(after, end);
      StepCursor(after, 1);
    }
    // A later match would end further on still, so none can fit before end.
    if (!inside) return false;
    cursor = at;
    return true;
  }
  return false;
}

ValueText FindAttribute(ScbCursor cursor, const ScbCursor& end, const char* name) {
  ValueText value;
  while (FindBefore(cursor, end, name)) {
    ScbCursor reader = cursor;
    // A name without "=" after it, such as SRC at the start of SRCSET, is passed over; an empty
    // value, as in SRC="", still ends the search.
    if (ReadAttributeValue(reader, end, name, false, &value)) return value;
    StepCursor(cursor, 1);
  }
  return value;
}

}  // namespace kestrel::pagesift
