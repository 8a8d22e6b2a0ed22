// Cursors across blocks: every operation over the same text cut into blocks
// of every size gives the same result.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pagesift/attribute_value.h"
#include "pagesift/char_tables.h"
#include "pagesift/scb_cursor.h"

namespace kestrel::pagesift {
namespace {

// A queue of blocks holding text, size bytes each (the last may be shorter).
class BlockQueue {
 public:
  // The size must not be zero, or the loop would never advance. An empty text makes no blocks,
  // which leaves At without a first block to start from.
  BlockQueue(const std::string& text, std::size_t size) : data_(text) {
    for (std::size_t at = 0; at < data_.size(); at += size)
      blocks_.push_back({nullptr, 0, static_cast<std::uint32_t>(std::min(size, data_.size() - at)),
                         reinterpret_cast<std::uint8_t*>(data_.data() + at), 0, nullptr, 0, 0});
    // Links are set only after the last push_back, since a growing vector moves its records and
    // would leave earlier links dangling. The last block keeps its null link.
    for (std::size_t i = 0; i + 1 < blocks_.size(); ++i) blocks_[i].link = &blocks_[i + 1];
  }
  ScbCursor At(std::uint32_t offset) {
    ScbCursor c = CursorAt(blocks_.data());
    StepCursor(c, offset);
    return c;
  }
  // All blocks point into one string, so a plain pointer difference gives the offset in the whole
  // text. The end of one block and the start of the next count as the same offset, so a check need
  // not care which of the two a cursor rests on.
  std::size_t Offset(const ScbCursor& c) const {
    return static_cast<std::size_t>(reinterpret_cast<const char*>(c.position) - data_.data());
  }
  const std::string& data() const { return data_; }

 private:
  // The blocks point into this string and at each other, so a queue has to be used where it was
  // built: a copy would still refer to the first one's bytes.
  std::string data_;
  std::vector<coredriver::PacketRecord> blocks_;
};

template <typename Check>
void ForEveryCut(const std::string& text, Check check) {
  // Size 1 puts every byte in its own block, the full length puts all in one. An empty text gives
  // no round, so its check would never run.
  for (std::size_t size = 1; size <= text.size(); ++size) {
    SCOPED_TRACE("blocks of " + std::to_string(size));
    BlockQueue queue(text, size);
    check(queue);
  }
}

TEST(ScbCursorTest, StartsWithComparesAcrossBlocks) {
  struct Case {
    std::uint32_t offset;
    const char* text;
    bool found;
  };
  const std::string data = "\nContent-Length: 12\r\n";
  // The digits of the length stand at 17 and 18 and the text ends at 21. The text "2\r\nX" agrees
  // up to the end and then needs one byte more, so it fails, while an empty text is found even at
  // the very end.
  const Case cases[] = {{1, "CONTENT-LENGTH:", true}, {1, "CONTENT-TYPE:", false}, {0, "\nCONTENT", true},
                        {17, "12\r\n", true},          {18, "2\r\nX", false},       {21, "", true},
                        {2, "CONTENT", false}};
  ForEveryCut(data, [&](BlockQueue& q) {
    for (const Case& c : cases) EXPECT_EQ(CursorStartsWith(q.At(c.offset), c.text), c.found) << c.text;
  });
}

TEST(ScbCursorTest, StepStopsAtTheEndOfTheLastBlock) {
  ForEveryCut("abcdef", [](BlockQueue& q) {
    ScbCursor c = q.At(4);
    EXPECT_EQ(q.Offset(c), 4u);
    // Only two bytes remain after offset 4, so the other eight steps are dropped instead of
    // leaving the last block.
    StepCursor(c, 10);
    EXPECT_EQ(q.Offset(c), 6u);
    EXPECT_EQ(c.left, 0u);
  });
}

TEST(ScbCursorTest, ReadNumberSkipsBlanksAndReadsDigits) {
  struct Case {
    const char* text;
    unsigned base;
    std::uint32_t value;
    bool found;
    std::size_t end;  // offset after the digits
  };
  // Blanks are spaces and tabs only: in " \t\r\n" the cursor stops at 2 and no number is found. A
  // number that is too large gives kNumberLimit, but its digits are still read to the end, so the
  // cursor stands at 11 after eleven nines.
  const Case cases[] = {
      {" \t1a;ext\n", 16, 26, true, 4}, {"1A\r\n", 16, 26, true, 2},  {"1a\r\n", 10, 1, true, 1},
      {"  42abc", 10, 42, true, 4},    {"abc", 10, 0, false, 0},     {" \t\r\n", 16, 0, false, 2},
      {"99999999999 ", 10, kNumberLimit, true, 11}, {"fFfFfFfFfF", 16, kNumberLimit, true, 10},
      {"0\r\n", 16, 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ForEveryCut(c.text, [&](BlockQueue& q) {
      ScbCursor cursor = q.At(0);
      // Starts as the opposite of the expected answer, so a call that never sets it fails the
      // test.
      bool found = !c.found;
      EXPECT_EQ(ReadNumber(cursor, c.base, &found), c.value);
      EXPECT_EQ(found, c.found);
      EXPECT_EQ(q.Offset(cursor), c.end);
    });
  }
}

TEST(ScbCursorTest, FindTextMovesToTheFirstPlace) {
  struct Case {
    std::uint32_t from;
    const char* text;
    bool found;
    std::size_t at;
  };
  // The name stands at 3 and, in mixed case, at 12. A search from 4 skips the first; one from 13
  // finds nothing and leaves the cursor at 13. Unlike CursorStartsWith, an empty text is not found
  // at the end, offset 17.
  const Case cases[] = {{0, "NAME", true, 3},  {4, "NAME", true, 12}, {13, "NAME", false, 13},
                        {0, "HREF", false, 0}, {0, "<A", true, 0},    {4, "N", true, 12},
                        {5, "", true, 5},      {17, "", false, 17},   {0, ">", true, 16}};
  ForEveryCut("<a name=x   NaMe>", [&](BlockQueue& q) {
    for (const Case& c : cases) {
      ScbCursor cursor = q.At(c.from);
      EXPECT_EQ(FindText(cursor, c.text), c.found) << c.text << " from " << c.from;
      EXPECT_EQ(q.Offset(cursor), c.at) << c.text << " from " << c.from;
    }
  });
}

TEST(ScbCursorTest, BytesBeforeMatchFindsWhatByteMatchesFinds) {
  struct Case {
    const char* data;
    std::uint32_t n;
    char text_char;
    std::uint32_t before;
  };
  // A byte matches the text character itself or the value 32 above it, so 'H' takes "h" and 0x80
  // takes 0xA0, but not the reverse. Search texts therefore have to be in upper case. With n of 3
  // the "<" at place 3 is out of reach and the result is n, which means no match.
  const Case cases[] = {
      {"xyzHq", 5, 'H', 3}, {"xyzhq", 5, 'H', 3},   {"xyz<q", 5, '<', 3},  {"xyz<q", 3, '<', 3},
      {"abcde", 5, 'Q', 5}, {"", 0, '<', 0},         {"[{\\x", 4, '\\', 2}, {"\x80\xA0", 2, '\x80', 0},
      {"\xA0", 1, '\x80', 0}, {"\x80", 1, '\xA0', 1}, {"H", 1, 'h', 1},     {"h", 1, 'H', 0},
  };
  for (const Case& c : cases) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.data);
    EXPECT_EQ(BytesBeforeMatch(data, c.n, c.text_char), c.before) << c.data << " " << c.text_char;
    // The same answer as ByteMatches byte by byte.
    std::uint32_t i = 0;
    while (i < c.n && !ByteMatches(data[i], c.text_char)) ++i;
    EXPECT_EQ(c.before, i) << c.data;
  }
}

TEST(ScbCursorTest, OverwriteKeepsTheLengthAndPadsWithSpaces) {
  struct Case {
    std::uint32_t from, to;
    const char* text;
    const char* result;
  };
  // The end offset is exclusive. Three bytes written over 0 to 11 leave eight spaces; the range 5
  // to 11 holds six bytes, so the longer text is cut after SRC="y; an empty range writes nothing.
  const Case cases[] = {
      {0, 11, "<b>", "<b>        tail"},
      {5, 11, "SRC=\"y\" extra", "<img SRC=\"ytail"},
      {0, 15, "", "               "},
      {4, 4, "x", "<img src=x>tail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ForEveryCut("<img src=x>tail", [&](BlockQueue& q) {
      OverwriteBetween(q.At(c.from), q.At(c.to), c.text);
      // The blocks share the queue's string, so comparing all of it also shows a write outside the
      // range.
      EXPECT_EQ(q.data(), c.result);
    });
  }
}

// The scan for the first byte that may begin either of two texts compares
// 16 places at once: it stops where the byte-by-byte test stops, for a stop
// at every place, in either case, and at an end before the stop.
TEST(ScbCursorTest, BytesMatchingNeitherStopsWhereByteMatchesSays) {
  struct Case {
    char first, second;
    char stop;  // placed in filler that matches neither
  };
  const Case cases[] = {
      {'W', 'I', 'W'}, {'W', 'I', 'w'}, {'W', 'I', 'i'}, {'>', 'S', 's'},
      {'>', 'S', '>'}, {'\x80', '<', '\xA0'}, {'W', 'I', 'V'},  // V: no stop at all
  };
  // Three full groups of 16, so a stop falls at each place of a first, a middle and a last group.
  constexpr std::uint32_t kLength = 48;
  for (const Case& c : cases) {
    for (std::uint32_t place = 0; place < kLength; ++place) {
      std::string text(kLength, 'x');
      text[place] = c.stop;
      BlockQueue queue(text, kLength);
      // The ends are the full length, the stop's own place, which leaves the stop just outside,
      // and one from 17 to 40 that gives a full group and a tail. That last end lies behind the
      // stop for places up to 33, for example 27 for place 20, and at or before it from 34 on.
      for (const std::uint32_t end : {kLength, place, std::min(kLength, place / 2 + 17)}) {
        std::uint32_t expected = 0;
        while (expected < end && !ByteMatches(static_cast<std::uint8_t>(text[expected]), c.first) &&
               !ByteMatches(static_cast<std::uint8_t>(text[expected]), c.second))
          ++expected;
        EXPECT_EQ(BytesMatchingNeither(queue.At(0), queue.At(end), c.first, c.second), expected)
            << "stop " << static_cast<int>(static_cast<std::uint8_t>(c.stop)) << " at " << place << " end " << end;
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::pagesift
