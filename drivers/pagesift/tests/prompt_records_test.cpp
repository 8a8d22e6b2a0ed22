// The prompt records of the assistant, the domain the user decides for, and
// the scrambling generator of the header filters.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "pagesift/assistant_queue.h"
#include "pagesift/prompt_records.h"
#include "pagesift/scramble_generator.h"

namespace kestrel::pagesift::test {
namespace {

// Checks how a host is reduced to its domain, how prompt records lay out their texts, and that a
// one-byte generator runs through its full cycle. The domain rule is tested alone first, then
// through both record builders, which store the domain beside the host without port and path.
// Records are read at raw byte offsets instead of member names, so moving or resizing a field
// fails here even though everything still compiles. The tests share no state and can run in any
// order.
TEST(PromptRecordsTest, DomainOfAHost) {
  struct Case {
    const char* host_text;
    const char* domain;
  };
  const Case cases[] = {
      {"www.example.com/index.html", "example.com"},
      {"a.b.c.example.com", "example.com"},
      {"WWW.EXAMPLE.COM", "EXAMPLE.COM"},
      {"www.example.network", "example.network"},  // the start of the last label decides
      {"news.example.org:8080/x", "example.org"},
      {"www.example.de", "example.de"},            // exactly two dots
      {"a.b.example.co.uk", "example.co.uk"},      // three labels otherwise
      {"shop.example.co.uk/", "example.co.uk"},
      {"example.de", "example.de"},                // fewer than two dots
      {"localhost:3128", "localhost"},
      {"10.0.0.1/page", ""},                       // numeric: no domain
      {"10.0.0.1:8080/page", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_text);
    EXPECT_EQ(std::string(DomainOf(c.host_text)), c.domain);
  }
}

// The value has 128 bytes from offset 4, the domain 64 from 132 and the host 64 from 196, each
// with room for a final zero, hence the cuts at 127 and 63. In the UTF-8 case 126 letters and a
// two-byte character make 128 bytes; a cut at 127 would split the character, so it is dropped
// whole. The long host still yields example.com, so the domain must be taken before the host is
// cut.
TEST(PromptRecordsTest, CookiePromptFieldsAreCutAndZeroPadded) {
  const std::string long_value(200, 'v');
  const std::string long_host = std::string(80, 'h') + ".example.com";
  struct Case {
    const char* name;
    std::string value;
    std::string host_text;
    std::string want_value, want_domain, want_host;
  };
  const Case cases[] = {
      {"plain", "id=42; theme=dark", "www.shop.test:81/cart", "id=42; theme=dark", "shop.test", "www.shop.test"},
      {"value cut at 127", long_value, "a.test", long_value.substr(0, 127), "a.test", "a.test"},
      {"host cut at 63", "x", long_host, "x", "example.com", long_host.substr(0, 63)},
      {"cut keeps UTF-8 whole", std::string(126, 'u') + "\xD0\x96", "a.test", std::string(126, 'u'), "a.test",
       "a.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CookiePrompt record = MakeCookiePrompt(c.value, c.host_text);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 4)), c.want_value);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 132)), c.want_domain);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 196)), c.want_host);
    // Starts at the terminator and runs to the end of the field, so stale bytes behind a short
    // text would be caught too.
    for (std::size_t i = 4 + c.want_value.size(); i < 132; ++i) ASSERT_EQ(bytes[i], 0) << i;
    for (std::size_t i = 196 + c.want_host.size(); i < 260; ++i) ASSERT_EQ(bytes[i], 0) << i;
  }
}

TEST(PromptRecordsTest, ContentPromptNamesTheKind) {
  struct Case {
    std::uint32_t kind;
    std::uint32_t code;
    const char* name;
  };
  const Case cases[] = {{kEntryScript, 0, "Script"}, {kEntryApplet, 1, "Applet"}, {kEntryObject, 2, "Object"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ContentPrompt record = MakeContentPrompt(c.kind, "www.games.example.net/play");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    std::uint32_t code = 0;
    // Copied out because the record is viewed as plain bytes here; the code fills offsets 4 to 7,
    // directly before the name.
    std::memcpy(&code, bytes + 4, 4);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 8)), c.name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 136)), "example.net");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 200)), "www.games.example.net");
  }
}

// Every state is reached once per 256 steps, so no value repeats early and
// every letter occurs.
TEST(PromptRecordsTest, ScramblingGeneratorHasFullPeriodOverAllLetters) {
  std::set<std::uint8_t> states;
  std::set<char> letters;
  std::uint8_t state = kScrambleStart;
  for (int i = 0; i < 256; ++i) {
    // The step comes before the insert, so the start value itself enters the set only when the
    // cycle closes, on step 256.
    state = ScrambleStep(state);
    states.insert(state);
    letters.insert(ScrambleLetter(state));
  }
  EXPECT_EQ(state, kScrambleStart);
  EXPECT_EQ(states.size(), 256u);
  EXPECT_EQ(letters.size(), 26u);
  // The set is sorted, so 26 different letters with A as the smallest and Z as the largest can
  // only be the whole alphabet.
  EXPECT_EQ(*letters.begin(), 'A');
  EXPECT_EQ(*letters.rbegin(), 'Z');
}

}  // namespace
}  // namespace kestrel::pagesift::test
