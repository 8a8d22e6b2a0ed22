#include "pagesift/scb_cursor.h"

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

void SettleCursor(ScbCursor& cursor) {
  while (cursor.block && cursor.left == 0 && cursor.block->link) cursor = CursorAt(cursor.block->link);
}

void StepCursor(ScbCursor& cursor, std::uint32_t n) {
  SettleCursor(cursor);
  while (n && cursor.left) {
    const std::uint32_t step = n < cursor.left ? n : cursor.left;
    cursor.position += step;
    cursor.left -= step;
    n -= step;
    SettleCursor(cursor);
  }
}

bool CursorStartsWith(ScbCursor cursor, const char* text) {
  for (; *text; ++text) {
    SettleCursor(cursor);
    if (cursor.left == 0 || !ByteMatches(CursorByte(cursor), *text)) return false;
    StepCursor(cursor, 1);
  }
  return true;
}

bool FindText(ScbCursor& cursor, const char* text) {
  ScbCursor at = cursor;
  for (SettleCursor(at); at.left; StepCursor(at, 1)) {
    if (CursorStartsWith(at, text)) {
      cursor = at;
      return true;
    }
  }
  return false;
}

void OverwriteBetween(ScbCursor from, const ScbCursor& to, const char* text) {
  ScbCursor end = to;
  SettleCursor(end);  // the end of a block and the start of the next are one place
  for (SettleCursor(from); from.left && from.position != end.position; StepCursor(from, 1))
    *from.position = *text ? static_cast<std::uint8_t>(*text++) : ' ';
}

std::uint32_t ReadNumber(ScbCursor& cursor, unsigned base, bool* found) {
  SettleCursor(cursor);
  while (cursor.left && (CursorByte(cursor) == ' ' || CursorByte(cursor) == '\t')) StepCursor(cursor, 1);
  std::uint64_t value = 0;
  *found = false;
  for (int digit; cursor.left && (digit = DigitValue(CursorByte(cursor), base)) >= 0; StepCursor(cursor, 1)) {
    *found = true;
    value = value * base + static_cast<unsigned>(digit);
    if (value > kNumberLimit) value = kNumberLimit;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace kestrel::pagesift
