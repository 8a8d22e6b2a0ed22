// Cursors over the queued blocks of a connection: they step from block to
// block through the queue links and never copy the data.
#pragma once
#include <cstdint>

#include "coredriver/transfer_records.h"
#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

// The cursor at the first byte of block (null block: the empty cursor).
ScbCursor CursorAt(coredriver::PacketRecord* block);

// A used-up cursor moves to the start of the next block when one follows.
void SettleCursor(ScbCursor& cursor);

// True when end lies at or after the cursor within the bytes its block has left.
bool EndsInBlock(const ScbCursor& at, const ScbCursor& end);

// The bytes at the cursor up to end when end lies in the cursor's block,
// else all the block has left.
std::uint32_t BytesInBlockBefore(const ScbCursor& at, const ScbCursor& end);

// Steps n bytes forward across blocks; stops at the end of the last block.
// A step that stays inside the block is the common one and costs no call.
// The cursor goes to the call by value: a cursor whose address is taken
// stays in memory, and the walks keep theirs in registers.
ScbCursor StepAcross(ScbCursor cursor, std::uint32_t n);
inline void StepCursor(ScbCursor& cursor, std::uint32_t n) {
  if (n < cursor.left) {
    cursor.position += n;
    cursor.left -= n;
  } else {
    cursor = StepAcross(cursor, n);
  }
}

// One cursor set to another field by field, the block (which rarely
// differs) only when it differs: a plain copy reads the block and the
// position as one wide word just after they were written one by one, which
// stalls the hot loops that step a cursor and then copy it.
inline void SetCursor(ScbCursor& to, const ScbCursor& from) {
  to.position = from.position;
  to.left = from.left;
  if (to.block != from.block) to.block = from.block;
}

// The byte at the cursor; the cursor must have bytes left.
inline std::uint8_t CursorByte(const ScbCursor& cursor) { return *cursor.position; }

// How many of the n bytes at data come before the first one that matches
// the text character (as ByteMatches tells); n when none does.
std::uint32_t BytesBeforeMatch(const std::uint8_t* data, std::uint32_t n, char text_char);

// True when the data at the cursor begins with text (written in capitals),
// letters compared without regard to case; false when the data ends first.
bool CursorStartsWith(ScbCursor cursor, const char* text);

// Moves the cursor to the first place at or after it where text begins
// (compared as CursorStartsWith does). False, the cursor unmoved, when
// there is none.
bool FindText(ScbCursor& cursor, const char* text);

// Overwrites the bytes from from up to to (a later place in the same
// queue) with text, cut to fit and padded with spaces: the data keeps its
// length.
void OverwriteBetween(ScbCursor from, const ScbCursor& to, const char* text);

// Skips spaces and tabs, then reads the digits of a number in base 10 or
// 16. The value saturates at kNumberLimit; found tells whether a digit was
// there. The cursor ends after the digits.
inline constexpr std::uint32_t kNumberLimit = 0x7FFFFFFE;
std::uint32_t ReadNumber(ScbCursor& cursor, unsigned base, bool* found);

}  // namespace kestrel::pagesift
