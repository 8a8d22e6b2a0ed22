/*
 * Checks the conversion between stored registry bytes and the text that vexreg shows and accepts.
 * Formatting and parsing are tested apart with tables of cases, then together by parsing formatted
 * data back. The last test covers type names and the full output line.
 */
#include "vexreg/value_text.h"

#include <gtest/gtest.h>

#include "registry/registry.h"

namespace kestrel::vexreg {
namespace {

using std::string_literals::operator""s;

struct FormatCase {
  std::uint32_t type;
  std::string data;
  std::string shown;
};

// Covers data that doesn't match its type as well: a REG_SZ without a closing zero is shown whole,
// while a two-byte REG_DWORD and the unknown type 0x99 are shown as plain hex.
TEST(ValueText, FormatShowsEachType) {
  const FormatCase cases[] = {
      {reg::kSz, "text\0"s, "text"},
      {reg::kSz, "no zero"s, "no zero"},
      {reg::kSz, "\0"s, ""},
      {reg::kExpandSz, "%HOME%\\x\0"s, "%HOME%\\x"},
      {reg::kDword, "\x0a\0\0\0"s, "0x0000000a"},
      {reg::kDword, "\xef\xbe\xad\xde"s, "0xdeadbeef"},
      {reg::kDword, "\x01\x02"s, "0102"},
      {reg::kMultiSz, "a\0bc\0\0"s, "a\\0bc"},
      {reg::kMultiSz, "a\0\0b\0\0"s, "a\\0\\0b"},
      {reg::kMultiSz, "\0"s, ""},
      {reg::kMultiSz, "one\0"s, "one"},
      {reg::kBinary, "\x00\xab\xff"s, "00abff"},
      {reg::kBinary, ""s, ""},
      {0x99, "\x10"s, "10"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(FormatData(c.type, c.data), c.shown) << c.shown;
}

// An unset stored means that the text must be refused.
struct ParseCase {
  std::uint32_t type;
  std::string text;
  std::optional<std::string> stored;
};

TEST(ValueText, ParseTakesEachTypeAndRefusesWhatDoesNotFit) {
  // "1,2" has an even number of digits in all but is refused, because a pair may not be split by a
  // comma. An empty REG_MULTI_SZ is one zero byte, the list's end, while "one" gets two: its own
  // and the list's.
  const ParseCase cases[] = {
      {reg::kSz, "Блок", "Блок\0"s},
      {reg::kSz, "", "\0"s},
      {reg::kExpandSz, "%X%", "%X%\0"s},
      {reg::kDword, "10", "\x0a\0\0\0"s},
      {reg::kDword, "0x0000000A", "\x0a\0\0\0"s},
      {reg::kDword, "4294967295", "\xff\xff\xff\xff"s},
      {reg::kDword, "4294967296", std::nullopt},
      {reg::kDword, "0x100000000", std::nullopt},
      {reg::kDword, "-1", std::nullopt},
      {reg::kDword, "", std::nullopt},
      {reg::kDword, "0x", std::nullopt},
      {reg::kDword, "12a", std::nullopt},
      {reg::kBinary, "01ab", "\x01\xab"s},
      {reg::kBinary, "01,AB, ff", "\x01\xab\xff"s},
      {reg::kBinary, "0102 03", "\x01\x02\x03"s},
      {reg::kBinary, "", ""s},
      {reg::kBinary, "1,2", std::nullopt},
      {reg::kBinary, "012", std::nullopt},
      {reg::kBinary, "zz", std::nullopt},
      {reg::kMultiSz, "a\\0bc", "a\0bc\0\0"s},
      {reg::kMultiSz, "one", "one\0\0"s},
      {reg::kMultiSz, "", "\0"s},
      {reg::kNone, "x", std::nullopt},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(ParseData(c.type, c.text), c.stored) << c.type << " " << c.text;
}

// Only well-formed data comes back unchanged: "no zero" without its closing zero would return with
// one added, since ParseData appends it. The shown field is not used here.
TEST(ValueText, ShownDataParsesBackToTheSameBytes) {
  const FormatCase cases[] = {
      {reg::kSz, "x y\0"s, ""}, {reg::kDword, "\x01\x02\x03\x04"s, ""}, {reg::kBinary, "\x00\x7f\x80"s, ""},
      {reg::kMultiSz, "a\0\0b\0\0"s, ""}, {reg::kMultiSz, "\0"s, ""},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(ParseData(c.type, FormatData(c.type, c.data)), c.data);
}

TEST(ValueText, TypeNamesAndLines) {
  EXPECT_EQ(ParseTypeName("REG_MULTI_SZ"), reg::kMultiSz);
  EXPECT_EQ(ParseTypeName("REG_DWORD"), reg::kDword);
  EXPECT_EQ(ParseTypeName("REG_NONE"), std::nullopt);  // shown, never set
  // Type names are matched with case.
  EXPECT_EQ(ParseTypeName("reg_sz"), std::nullopt);
  EXPECT_EQ(TypeName(reg::kExpandSz), "REG_EXPAND_SZ");
  // A type without a name is shown as its number in hex, without padding.
  EXPECT_EQ(TypeName(0x4242), "0x4242");
  EXPECT_EQ(FormatValueLine("", reg::kSz, "htmlfile\0"s), "@\tREG_SZ\thtmlfile");
  EXPECT_EQ(FormatValueLine("Count", reg::kDword, "\x05\0\0\0"s), "Count\tREG_DWORD\t0x00000005");
}

}  // namespace
}  // namespace kestrel::vexreg
