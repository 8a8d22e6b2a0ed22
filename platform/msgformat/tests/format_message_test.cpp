/*
 * Checks message expansion, catalogue lookup and line-break trimming against fixed expected
 * strings. Successful expansions are rows of a table run through one parameterized test, while
 * refusals have tests of their own that look at both the status and the output string. A small
 * stub function takes the place of a real message catalogue.
 */
#include "msgformat/format_message.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace kestrel::msgformat {
namespace {

// The largest size_t, passed where a test is not about length, so that the limit cannot decide the
// outcome.
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

struct FillCase {
  const char* name;
  std::string_view pattern;
  std::vector<std::string_view> args;
  std::string_view expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so a case shows
// up by its name instead of as raw bytes.
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class FillInsertsTest : public testing::TestWithParam<FillCase> {};

TEST_P(FillInsertsTest, ExpandsEscapes) {
  const FillCase& c = GetParam();
  // Old text is put in first, so an implementation that appended to the output instead of
  // replacing it would fail the comparison.
  std::string out = "stale";
  ASSERT_EQ(FillInserts(c.pattern, c.args, kNoLimit, out), err::kSuccess);
  EXPECT_EQ(out, c.expected);
}

const std::vector<std::string_view> kTwelve = {"a", "b", "c", "d", "e", "f",
                                               "g", "h", "i", "j", "k", "l"};

// The name of each row becomes part of the test name, so it must be unique and free of spaces and
// punctuation. An insert number takes at most two digits: in %100 the digits 10 select "j" and the
// last 0 stays as text, giving "j0".
INSTANTIATE_TEST_SUITE_P(
    Escapes, FillInsertsTest,
    testing::Values(
        FillCase{"PlainText", "no inserts here", {}, "no inserts here"},
        FillCase{"InsertsInAnyOrder", "%2 before %1, %2 again", {"one", "two"},
                 "two before one, two again"},
        FillCase{"PercentPercent", "100%% of %1", {"x"}, "100% of x"},
        FillCase{"EscapedPercentIsNotAnInsert", "%%1", {}, "%1"},
        FillCase{"LineBreak", "first%nsecond", {}, "first\r\nsecond"},
        FillCase{"ZeroEndsWithoutStoredBreak", "kept%0dropped\r\n", {}, "kept"},
        FillCase{"ZeroAfterInsert", "%1%0\r\n", {"arg"}, "arg"},
        FillCase{"TwoDigitInsert", "%12|%10", kTwelve, "l|j"},
        FillCase{"ThirdDigitIsText", "%100", kTwelve, "j0"},
        FillCase{"ArgumentNotExpandedAgain", "[%1]", {"%2 %% %n %0"}, "[%2 %% %n %0]"},
        FillCase{"UnknownEscapeCopied", "%x %. %!", {}, "%x %. %!"},
        FillCase{"TrailingPercentCopied", "50%", {}, "50%"},
        FillCase{"EmptyArgument", "<%1>", {""}, "<>"},
        FillCase{"StoredLineBreaksKept", "a\r\nb %1\r\n", {"c"}, "a\r\nb c\r\n"},
        FillCase{"Utf8AroundInserts", "Удален  %1\r\nиз    %2", {"реклама", "сайт"},
                 "Удален  реклама\r\nиз    сайт"},
        FillCase{"Utf8ArgumentBytesIntact", "%1%2", {"\xd0\x9f", "\xe2\x84\x96"},
                 "\xd0\x9f\xe2\x84\x96"}),
    [](const testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

TEST(FillInsertsFailures, InsertPastTheArgumentsIsRefused) {
  struct Case {
    std::string_view pattern;
    std::size_t arg_count;
  };
  // Each pattern asks for exactly one argument more than it gets. The third fails only after some
  // text and a valid %1, so its empty output shows that partial results are dropped.
  const Case cases[] = {{"%1", 0}, {"%3", 2}, {"ok %1 then %2", 1}, {"%99", 98}, {"%12", 11}};
  const std::vector<std::string_view> pool(99, "v");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern));
    std::string out = "stale";
    EXPECT_EQ(FillInserts(c.pattern, std::span(pool).first(c.arg_count), kNoLimit, out),
              err::kInvalidParameter);
    EXPECT_TRUE(out.empty());
  }
  // With all 99 arguments present the same pattern succeeds, which pins the boundary between 98
  // and 99.
  std::string out;
  EXPECT_EQ(FillInserts("%99", pool, kNoLimit, out), err::kSuccess);
  EXPECT_EQ(out, "v");
}

TEST(FillInsertsFailures, ResultLongerThanTheLimitIsRefused) {
  const std::array<std::string_view, 1> args = {"абв"};  // six bytes
  const std::string_view pattern = "x %1%n";              // 1 + 1 + 6 + 2 = 10 bytes
  std::string out;
  // The limit is inclusive: a result of exactly 10 bytes is accepted.
  ASSERT_EQ(FillInserts(pattern, args, 10, out), err::kSuccess);
  EXPECT_EQ(out, "x абв\r\n");
  // Limit 5 falls inside the second letter of the argument, and 9 leaves room for the \r but not
  // the \n.
  for (std::size_t limit : {0, 1, 5, 9}) {
    SCOPED_TRACE(limit);
    out = "stale";
    EXPECT_EQ(FillInserts(pattern, args, limit, out), err::kInsufficientBuffer);
    EXPECT_TRUE(out.empty());
  }
  // Text cut off by %0 does not count against the limit.
  EXPECT_EQ(FillInserts("ab%0cdef", {}, 2, out), err::kSuccess);
  EXPECT_EQ(out, "ab");
}

// Null means that the id has no message. Id 0 has one, which shows that zero is looked up like any
// other id.
const char* TinyCatalogue(std::uint32_t id) {
  switch (id) {
    case 0: return "zero %1\r\n";
    case 7: return "seven\r\n";
    default: return nullptr;
  }
}

TEST(FormatCatalogueMessage, LooksUpAndFills) {
  const std::array<std::string_view, 1> args = {"arg"};
  std::string out;
  EXPECT_EQ(FormatCatalogueMessage(TinyCatalogue, 0, args, kNoLimit, out), err::kSuccess);
  EXPECT_EQ(out, "zero arg\r\n");
  // The text of message 0 contains %1, so the lookup succeeds and the missing argument decides the
  // status.
  EXPECT_EQ(FormatCatalogueMessage(TinyCatalogue, 0, {}, kNoLimit, out), err::kInvalidParameter);

  out = "stale";
  EXPECT_EQ(FormatCatalogueMessage(TinyCatalogue, 8, args, kNoLimit, out), err::kMrMidNotFound);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(FormatCatalogueMessage(nullptr, 7, args, kNoLimit, out), err::kInvalidParameter);
}

TEST(TrimTrailingLineBreaks, RemovesOnlyTheBreaksAtTheEnd) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Any mix of \r and \n at the end goes, but the space in "text \r\n" stays, as do breaks at the
  // front or in the middle.
  const Case cases[] = {
      {"text\r\n", "text"},        {"text \r\n", "text "},   {"a\r\n\r\n", "a"},
      {"a\n\r\r", "a"},            {"\r\n", ""},             {"", ""},
      {"a\r\nb", "a\r\nb"},        {"no break", "no break"}, {"\r\nlead", "\r\nlead"},
      {"событие. \r\n", "событие. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(TrimTrailingLineBreaks(c.text), c.expected);
  }
}

}  // namespace
}  // namespace kestrel::msgformat
