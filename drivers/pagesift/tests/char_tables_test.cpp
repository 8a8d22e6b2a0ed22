// The lower-case table and the comparisons built on it.
#include <gtest/gtest.h>

#include <map>

#include "pagesift/char_tables.h"

namespace kestrel::pagesift {
namespace {

TEST(CharTablesTest, LowerCaseMapsLettersAndTheHighPairsOnly) {
  // Holds just the bytes outside A to Z that change; a byte missing here must map to itself, so a
  // new table entry needs a line here too. Each value is the key plus 0x20 in one byte, so 0xE1
  // wraps to 0x01. Mapping twice is not the same as mapping once: 0x80 gives 0xA0, and 0xA0 gives
  // 0xC0.
  const std::map<unsigned, unsigned> changed = {
      {0x80, 0xA0}, {0x82, 0xA2}, {0x83, 0xA3}, {0x84, 0xA4}, {0x85, 0xA5}, {0x86, 0xA6}, {0x88, 0xA8},
      {0x8A, 0xAA}, {0x8C, 0xAC}, {0x95, 0xB5}, {0x96, 0xB6}, {0x97, 0xB7}, {0x98, 0xB8}, {0x9E, 0xBE},
      {0x9F, 0xBF}, {0xA0, 0xC0}, {0xA2, 0xC2}, {0xA4, 0xC4}, {0xA5, 0xC5}, {0xA6, 0xC6}, {0xA7, 0xC7},
      {0xA8, 0xC8}, {0xA9, 0xC9}, {0xAA, 0xCA}, {0xAC, 0xCC}, {0xAE, 0xCE}, {0xAF, 0xCF}, {0xB0, 0xD0},
      {0xB2, 0xD2}, {0xB3, 0xD3}, {0xB4, 0xD4}, {0xB5, 0xD5}, {0xB6, 0xD6}, {0xB7, 0xD7}, {0xB8, 0xD8},
      {0xBA, 0xDA}, {0xBB, 0xDB}, {0xBC, 0xDC}, {0xCE, 0xEE}, {0xD7, 0xF7}, {0xDF, 0xFF}, {0xE1, 0x01},
  };
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned expected = byte;
    if (byte >= 'A' && byte <= 'Z') expected = byte + 0x20;
    if (auto it = changed.find(byte); it != changed.end()) expected = it->second;
    EXPECT_EQ(LowerCase(static_cast<std::uint8_t>(byte)), expected) << std::hex << byte;
  }
}

// The match is one-sided: a capital in the text accepts both cases, a small letter only itself.
// 0xA0 matches '\x80' because LowerCase(0x80) is 0xA0.
TEST(CharTablesTest, ByteMatchesTheCapitalOrItsSmallLetter) {
  struct Case {
    std::uint8_t byte;
    char text;
    bool matches;
  };
  const Case cases[] = {
      {'H', 'H', true}, {'h', 'H', true}, {'H', 'h', false}, {'a', 'a', true}, {'A', 'a', false},
      {'/', '/', true}, {'.', '/', false}, {'i', 'H', false}, {0xA0, '\x80', true}, {'\n', '\n', true},
  };
  for (const Case& c : cases) EXPECT_EQ(ByteMatches(c.byte, c.text), c.matches) << c.byte << " " << c.text;
}

TEST(CharTablesTest, TextContainsIgnoresLetterCase) {
  struct Case {
    const char* text;
    const char* needle;
    bool found;
  };
  // The needle may sit anywhere, so ".jpg" is found in "a.jpgx", but a text that ends partway
  // through it does not count. The needles are all in small letters; only the text varies in case.
  const Case cases[] = {
      {"http://a/B.GIF", ".gif", true}, {"http://a/b.gi", ".gif", false}, {"x.JpEg", ".jpeg", true},
      {"", ".gif", false},              {".gif", ".gif", true},           {"gif", ".gif", false},
      {"a.jpgx", ".jpg", true},         {"a.jp", ".jpg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TextContains(c.text, c.needle), c.found) << c.text << " " << c.needle;
}

}  // namespace
}  // namespace kestrel::pagesift
