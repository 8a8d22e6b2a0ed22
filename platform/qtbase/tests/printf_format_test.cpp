/*
 * Checks FormatPrintf, which fills a printf pattern from typed arguments, and StringTable, which
 * applies it to texts found by id. The format cases pair a pattern and arguments with a status and
 * a text; the later tests cover the byte limit and the lookup. Failures must be reported by status
 * and must leave the output empty.
 */
#include "qtbase/printf_format.h"

#include <gtest/gtest.h>

#include <vector>

#include "qtbase/string_table.h"

namespace kestrel::qtbase {
namespace {

struct FormatCase {
  const char* pattern;
  std::vector<FormatArg> args;
  err::Status status;
  const char* expected;
};

TEST(FormatPrintf, FillsConversionsFromTypedArguments) {
  const std::int64_t minus_seven = -7;
  const std::uint64_t big = 4000000000u;
  // In "Grüße" the G and r take one byte each and ü takes two. A precision of 3 would split the ü,
  // so "Gr" remains, while 4 takes it whole.
  const FormatCase cases[] = {
      {"no conversions", {}, err::kSuccess, "no conversions"},
      {"%s has %d rules", {std::string_view("Web"), std::int64_t{12}}, err::kSuccess, "Web has 12 rules"},
      {"%d|%i|%u", {minus_seven, std::int64_t{3}, big}, err::kSuccess, "-7|3|4000000000"},
      {"%x %X %o %#x", {std::uint64_t{255}, std::uint64_t{255}, std::uint64_t{8}, std::uint64_t{16}}, err::kSuccess,
       "ff FF 10 0x10"},
      {"[%5d][%-5d][%05d][%+d]", {std::int64_t{42}, std::int64_t{42}, std::int64_t{42}, std::int64_t{42}},
       err::kSuccess, "[   42][42   ][00042][+42]"},
      {"[%6s][%-6s]", {std::string_view("ab"), std::string_view("ab")}, err::kSuccess, "[    ab][ab    ]"},
      {"%lu and %hd and %zu", {std::uint64_t{1}, std::int64_t{2}, std::uint64_t{3}}, err::kSuccess, "1 and 2 and 3"},
      {"%c%c", {std::int64_t{'O'}, std::uint64_t{'K'}}, err::kSuccess, "OK"},
      {"100%% sure", {}, err::kSuccess, "100% sure"},
      // A precision cuts a text by bytes, never inside a character.
      {"%.3s|%.2s", {std::string_view("Grüße"), std::string_view("Grüße")}, err::kSuccess, "Gr|Gr"},
      {"%.4s", {std::string_view("Grüße")}, err::kSuccess, "Grü"},
      // A signed number shown unsigned is its 64-bit pattern.
      {"%x", {minus_seven}, err::kSuccess, "fffffffffffffff9"},
      {"%d items", {std::string_view("three")}, err::kInvalidParameter, ""},
      {"%s", {std::int64_t{3}}, err::kInvalidParameter, ""},
      {"%s and %s", {std::string_view("one")}, err::kInvalidParameter, ""},
      {"odd %q", {std::int64_t{1}}, err::kInvalidParameter, ""},
      {"ends in %", {}, err::kInvalidParameter, ""},
      {"%99999d", {std::int64_t{1}}, err::kInvalidParameter, ""},
  };
  for (const auto& c : cases) {
    // Old content shows whether a call replaces the output; the failing rows expect it emptied.
    std::string out = "stale";
    EXPECT_EQ(FormatPrintf(c.pattern, c.args, kMaxFormattedText, out), c.status) << c.pattern;
    EXPECT_EQ(out, c.expected) << c.pattern;
  }
}

TEST(FormatPrintf, CutsLongResultsAtCharacterBoundaries) {
  const FormatArg args[] = {std::string_view("Привет")};  // two bytes a letter
  std::string out;
  // "a" and the first letter fill 3 bytes, and the next letter would end at 5. A limit of 4
  // therefore leaves one byte unused, while 5 is filled exactly.
  ASSERT_EQ(FormatPrintf("a%s", args, 4, out), err::kSuccess);
  EXPECT_EQ(out, "aП");  // the third byte would start the second letter
  ASSERT_EQ(FormatPrintf("a%s", args, 5, out), err::kSuccess);
  EXPECT_EQ(out, "aПр");

  std::string long_text(3000, 'x');
  const FormatArg long_args[] = {std::string_view(long_text)};
  // 3000 bytes are cut to 2047 and the status is still success: a cut is not a failure.
  ASSERT_EQ(FormatPrintf("%s", long_args, kMaxFormattedText, out), err::kSuccess);
  EXPECT_EQ(out.size(), kMaxFormattedText);
}

constexpr StringEntry kEntries[] = {
    {1, "Kestrel Settings"},
    {7, "Rule %s saved (%u of %d)."},
    {9, "%s needs a text"},
};
// The table keeps a span of kEntries and no copy, so the array has to outlive it.
constexpr StringTable kTable(kEntries);

TEST(StringTable, LooksUpAndFormatsById) {
  EXPECT_EQ(kTable.Text(1), "Kestrel Settings");
  // Text gives the same for a missing id as for an empty text; Find tells them apart by its null.
  EXPECT_EQ(kTable.Text(2), "");
  EXPECT_EQ(kTable.Find(2), nullptr);
  ASSERT_NE(kTable.Find(7), nullptr);

  // Printf widens 3u to an unsigned and -1 to a signed 64-bit argument, which %u and %d then take.
  EXPECT_EQ(kTable.Printf(7, "Web", 3u, -1), "Rule Web saved (3 of -1).");
  EXPECT_EQ(kTable.Printf(1), "Kestrel Settings");
  // Printf drops the status, so the failed format shows only as an empty text.
  EXPECT_EQ(kTable.Printf(9, 5), "");  // a number where the text wants a text

  std::string out = "stale";
  EXPECT_EQ(kTable.Format(2, {}, out), err::kMrMidNotFound);
  EXPECT_EQ(out, "");
  const FormatArg args[] = {std::string_view("ÄÖÜ")};
  // The limit applies to the filled text, not to the pattern: two letters take 4 bytes, and the
  // third would end at 6, past the limit of 5.
  EXPECT_EQ(kTable.Format(9, args, out, 5), err::kSuccess);
  EXPECT_EQ(out, "ÄÖ");
}

}  // namespace
}  // namespace kestrel::qtbase
