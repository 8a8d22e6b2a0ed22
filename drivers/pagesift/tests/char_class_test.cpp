// The character classes of the pattern trie.
#include <gtest/gtest.h>

#include "pagesift/char_tables.h"

namespace kestrel::pagesift {
namespace {

// Classes run in code order from 1 for '!': '0' is 0x30 and gets 0x30 - 0x20 = 16. Small letters
// share the capitals' classes 33 to 58, so '{' comes right after '`' at 65 and '~' ends the row at
// 68. Space, tab and 0x7F fall into 69.
TEST(CharClassTest, PrintablesInOrderWithLettersFolded) {
  struct Case {
    unsigned byte;
    unsigned cls;
  };
  const Case cases[] = {
      {0, 0},     {'!', 1},    {'0', 16},   {'@', 32},  {'A', 33},  {'a', 33},  {'Z', 58},  {'z', 58},
      {'[', 59},  {'`', 64},   {'{', 65},   {'~', 68},  {' ', 69},  {'\t', 69}, {0x7F, 69}, {0x80, 69},
      {0xC4, 33}, {0xE0, 65},  {0xFF, 57},  {0xA1, 1},  {0xB1, 11}, {0xF7, 5},  {0xFE, 69}, {0x01, 69},
  };
  for (const Case& c : cases) EXPECT_EQ(CharClass(static_cast<std::uint8_t>(c.byte)), c.cls) << std::hex << c.byte;
}

TEST(CharClassTest, EveryPrintableHasItsOwnClassButForCase) {
  for (unsigned a = '!'; a <= '~'; ++a) {
    for (unsigned b = '!'; b <= '~'; ++b) {
      const bool same_letter = LowerCase(static_cast<std::uint8_t>(a)) == LowerCase(static_cast<std::uint8_t>(b));
      // Both orders of each pair are tried. LowerCase decides what counts as the same letter, so
      // this check is only as good as that table.
      EXPECT_EQ(ClassEqual(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)), same_letter) << a << " " << b;
    }
  }
}

TEST(CharClassTest, FiftyOneHighBytesBorrowAPrintableClass) {
  unsigned borrowed = 0;
  for (unsigned byte = 0x80; byte < 0x100; ++byte) {
    const unsigned cls = CharClass(static_cast<std::uint8_t>(byte));
    EXPECT_GE(cls, 1u);
    EXPECT_LE(cls, 69u);
    if (cls != 69) ++borrowed;
  }
  // The other 77 of the 128 high bytes stay in class 69.
  EXPECT_EQ(borrowed, 51u);
}

}  // namespace
}  // namespace kestrel::pagesift
