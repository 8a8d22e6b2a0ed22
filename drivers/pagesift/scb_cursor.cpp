/*
 * Treats a connection's queued blocks as one run of bytes, read and patched through cursors that
 * hold a block, a position and the bytes left there. SettleCursor does the moving from a used-up
 * block to the next, so after it a cursor with nothing left stands at the end of the queued data.
 * The searches and ReadNumber build on that test, and OverwriteBetween changes bytes in place. No
 * lock is taken here.
 */
#include "pagesift/scb_cursor.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "pagesift/char_tables.h"

namespace kestrel::pagesift {

namespace {

int DigitValue(std::uint8_t byte, unsigned base) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (base == 16 && byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (base == 16 && byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

}  // namespace

ScbCursor CursorAt(coredriver::PacketRecord* block) {
  if (!block) return {};
  return {block, block->data, block->length};
}

// The two positions may lie in different blocks, where the built-in comparison of pointers has no
// specified result; std::less_equal gives a total order. An end just past the block's last byte
// still counts as inside.
bool EndsInBlock(const ScbCursor& at, const ScbCursor& end) {
  const std::less_equal<const std::uint8_t*> before;
  return before(at.position, end.position) && before(end.position, at.position + at.left);
}

std::uint32_t BytesInBlockBefore(const ScbCursor& at, const ScbCursor& end) {
  return EndsInBlock(at, end) ? static_cast<std::uint32_t>(end.position - at.position) : at.left;
}

// Passes over empty blocks too. At the last block the cursor stays at its end and keeps its block.
void SettleCursor(ScbCursor& cursor) {
  while (cursor.block && cursor.left == 0 && cursor.block->link) cursor = CursorAt(cursor.block->link);
}

ScbCursor StepAcross(ScbCursor cursor, std::uint32_t n) {
  SettleCursor(cursor);
  // Stepping 10 with 4 bytes left takes 4, settles in the next block and takes the other 6 there.
  while (n && cursor.left) {
    const std::uint32_t step = n < cursor.left ? n : cursor.left;
    cursor.position += step;
    cursor.left -= step;
    n -= step;
    SettleCursor(cursor);
  }
  return cursor;
}

std::uint32_t BytesBeforeMatch(const std::uint8_t* data, std::uint32_t n, char text_char) {
  const auto exact = static_cast<std::uint8_t>(text_char);
  const std::uint8_t folded = LowerCase(exact);
  // A character without another case needs a single compare, so memchr can do the search.
  if (exact == folded) {
    const void* hit = std::memchr(data, exact, n);
    return hit ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(hit) - data) : n;
  }
  std::uint32_t i = 0;
  while (i < n && data[i] != exact && data[i] != folded) ++i;
  return i;
}

bool CursorStartsWith(ScbCursor cursor, const char* text) {
  for (;;) {
    // The characters that the block holds go without a look at the next.
    std::uint8_t* at = cursor.position;
    std::uint8_t* const end = at + cursor.left;
    for (; *text && at != end; ++text, ++at)
      if (!ByteMatches(*at, *text)) return false;
    // Tested before moving on, so a text that ends with the very last queued byte still matches.
    // "SCRIPT" split into "SCR" and "IPT" goes round once more.
    if (!*text) return true;
    cursor.position = end;
    cursor.left = 0;
    SettleCursor(cursor);
    if (cursor.left == 0) return false;
  }
}

bool FindText(ScbCursor& cursor, const char* text) {
  ScbCursor at = cursor;
  for (SettleCursor(at); at.left;) {
    // No place before the first byte that can begin the text can match.
    if (const std::uint32_t none = *text ? BytesBeforeMatch(at.position, at.left, *text) : 0) {
      StepCursor(at, none);
      continue;
    }
    if (CursorStartsWith(at, text)) {
      cursor = at;
      return true;
    }
    // Only one byte is skipped after a failed compare: in "<<SCRIPT" the match for "<SCRIPT"
    // begins at the second byte.
    StepCursor(at, 1);
  }
  return false;
}

void OverwriteBetween(ScbCursor from, const ScbCursor& to, const char* text) {
  ScbCursor end = to;
  SettleCursor(end);  // the end of a block and the start of the next are one place
  std::size_t text_left = std::strlen(text);
  for (SettleCursor(from); from.left && from.position != end.position;) {
    const std::uint32_t n = BytesInBlockBefore(from, end);
    // Six characters over a range split 4 and 6 put four in the first block, then two and four
    // spaces in the second.
    const std::size_t copied = std::min<std::size_t>(n, text_left);
    std::memcpy(from.position, text, copied);
    std::memset(from.position + copied, ' ', n - copied);
    text += copied;
    text_left -= copied;
    StepCursor(from, n);
  }
}

std::uint32_t ReadNumber(ScbCursor& cursor, unsigned base, bool* found) {
  SettleCursor(cursor);
  while (cursor.left && (CursorByte(cursor) == ' ' || CursorByte(cursor) == '\t')) StepCursor(cursor, 1);
  std::uint64_t value = 0;
  *found = false;
  for (int digit; cursor.left && (digit = DigitValue(CursorByte(cursor), base)) >= 0; StepCursor(cursor, 1)) {
    *found = true;
    // The 64-bit value cannot overflow, as it is capped before each further digit. Digits past the
    // cap are still consumed, which leaves the cursor after the whole number.
    value = value * base + static_cast<unsigned>(digit);
    if (value > kNumberLimit) value = kNumberLimit;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace kestrel::pagesift
