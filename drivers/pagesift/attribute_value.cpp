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
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i ends = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, close)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab))),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    if (const int mask = _mm_movemask_epi8(ends)) return i + static_cast<std::uint32_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && !EndsValue(data[i])) ++i;
  return i;
}

bool Open(const ScbCursor& cursor, const ScbCursor& end) { return cursor.left && !AtPlace(cursor, end); }

void SkipBlanks(ScbCursor& cursor, const ScbCursor& end, bool line_breaks) {
  while (Open(cursor, end) && IsBlank(CursorByte(cursor), line_breaks)) StepCursor(cursor, 1);
}

}  // namespace

bool ElementStillQueued(const HttpScb* scb) {
  if (!scb->work.block) return false;
  for (const coredriver::PacketRecord* block = scb->queue_head; block; block = block->link)
    if (block == scb->work.block) return true;
  return false;
}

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

std::uint32_t BytesBeginningNeither(const ScbCursor& at, const ScbCursor& end, const char* first, const char* second) {
  const std::uint32_t n = BytesInBlockBefore(at, end);
  const std::uint8_t* data = at.position;
  std::uint32_t i = 0;
#if defined(__SSE2__)
  // A place begins a text when its byte matches the text's first character
  // and the next byte its second: 16 places at a time, each byte seen as a
  // first and (one place on) as a second.
  const auto either = [](__m128i bytes, char c) {
    const auto folded = static_cast<char>(LowerCase(static_cast<std::uint8_t>(c)));
    return _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(folded)));
  };
  for (; i + 17 <= n; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const __m128i begins = _mm_or_si128(_mm_and_si128(either(here, first[0]), either(next, first[1])),
                                        _mm_and_si128(either(here, second[0]), either(next, second[1])));
    if (const int mask = _mm_movemask_epi8(begins)) return i + static_cast<std::uint32_t>(__builtin_ctz(mask));
  }
#endif
  const auto begins = [&](std::uint32_t place, const char* text) {
    return ByteMatches(data[place], text[0]) && (place + 1 == n || ByteMatches(data[place + 1], text[1]));
  };
  while (i < n && !begins(i, first) && !begins(i, second)) ++i;
  return i;
}

bool ReadAttributeValue(ScbCursor& cursor, const ScbCursor& end, const char* name, bool line_breaks,
                        ValueText* value) {
  value->length = 0;
  value->text[0] = '\0';
  for (const char* c = name; *c && Open(cursor, end); ++c) StepCursor(cursor, 1);
  SkipBlanks(cursor, end, line_breaks);
  if (!Open(cursor, end) || CursorByte(cursor) != '=') return false;
  StepCursor(cursor, 1);
  SkipBlanks(cursor, end, line_breaks);
  if (Open(cursor, end) && CursorByte(cursor) == '"') StepCursor(cursor, 1);
  // The value's bytes in each block go in one step.
  while (Open(cursor, end) && value->length < kAttributeValueLimit) {
    const std::uint8_t* bytes = cursor.position;
    const std::uint32_t room = static_cast<std::uint32_t>(kAttributeValueLimit - value->length);
    const std::uint32_t n = std::min(BytesInBlockBefore(cursor, end), room);
    const std::uint32_t taken = ValueRun(bytes, n);
    std::memcpy(value->text + value->length, bytes, taken);
    value->length += taken;
    value->text[value->length] = '\0';
    StepCursor(cursor, taken);
    if (taken < n || taken == room) break;
  }
  if (Open(cursor, end) && CursorByte(cursor) == '"') StepCursor(cursor, 1);
  return true;
}

bool FindBefore(ScbCursor& cursor, const ScbCursor& end, const char* text) {
  for (ScbCursor at = cursor; Open(at, end); StepCursor(at, 1)) {
    if (text[0]) {
      if (const std::uint32_t run = BytesMatchingNeither(at, end, text[0], text[0])) {
        StepCursor(at, run - 1);  // and one more as the loop goes on
        continue;
      }
    }
    if (!CursorStartsWith(at, text)) continue;
    ScbCursor after = at;
    bool inside = true;
    for (const char* c = text; *c && inside; ++c) {
      inside = Open(after, end);
      StepCursor(after, 1);
    }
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
    if (ReadAttributeValue(reader, end, name, false, &value)) return value;
    StepCursor(cursor, 1);
  }
  value.length = 0;
  value.text[0] = '\0';
  return value;
}

}  // namespace kestrel::pagesift
