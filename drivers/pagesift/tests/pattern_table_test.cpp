// The pattern table: the trie over character classes, prefix absorption and
// the tail comparison; and the site pattern lookups.
#include <random>
#include <set>

#include "pagesift/block_patterns.h"
#include "pagesift/char_tables.h"
#include "pagesift/config_hooks.h"
#include "pagesift/driver_state.h"
#include "pagesift/pattern_table.h"
#include "pagesift/tests/pagesift_fixture.h"
#include "pagesift/tests/pool_services.h"

namespace kestrel::pagesift::test {
namespace {

// Owns one table at a time and offers two views of it: what a lookup finds, and which patterns the
// trie still holds.
class PatternTableTest : public PagesiftTest {
 protected:
  // The module is loaded first because the patterns and tables come from its allocator, which the
  // core supplies.
  void SetUp() override {
    PagesiftTest::SetUp();
    Load();
  }
  // The table goes back to the pool while the core still exists; the base class then destroys it.
  // A test that built no table passes null here.
  void TearDown() override {
    FreeTable(table_);
    PagesiftTest::TearDown();
  }

  // A table over the texts, in this order.
  const PatternTable* Build(const std::vector<std::string>& texts) {
    FreeTable(table_);
    // BuildTable takes over the list, so nothing frees it separately. An empty list is a null head
    // and must still give a table.
    table_ = BuildTable(test::PatternList(texts), nullptr);
    EXPECT_NE(table_, nullptr);
    return table_;
  }

  // The text of the pattern found, "" for none.
  std::string Found(std::string_view text) const {
    const Pattern* p = MatchTable(table_, text.data(), text.size());
    return p ? p->text : "";
  }

  // The patterns that the trie still reaches.
  std::set<std::string> Reachable() const {
    std::set<std::string> texts;
    // Node 0 is the root. The vector serves as a stack of nodes still to visit, and their order
    // does not matter because the result is a set.
    std::vector<std::uint32_t> nodes = {0};
    while (!nodes.empty()) {
      const TrieNode* node = table_->nodes[nodes.back()];
      nodes.pop_back();
      // An entry is zero for no continuation, a pattern index plus kLeafEntry for a leaf, or a
      // node index plus kInnerEntry for an inner node. Inner entries are the higher range, so they
      // are tested first.
      for (const std::uint32_t entry : node->entries) {
        if (entry >= kInnerEntry)
          nodes.push_back(entry - kInnerEntry);
        else if (entry)
          texts.insert(table_->patterns[entry - kLeafEntry]->text);
      }
    }
    return texts;
  }

  PatternTable* table_ = nullptr;
};

TEST_F(PatternTableTest, LookupsFollowTheTrieAndTheTail) {
  struct Case {
    const char* title;
    std::vector<std::string> patterns;
    std::string text;
    std::string found;
    std::set<std::string> reachable;
  };
  // reachable shows absorption, which found alone cannot: with "ad" and "adv" in either order just
  // "ad" stays in the trie. In "abzz" the pattern "b" wins at offset 1 over "zz" at offset 2,
  // although "zz" is listed first. Literals such as "\xC4" "ds" are split because d would
  // otherwise be read as another hex digit, and the text with a zero byte passes its length so
  // that it is not cut there.
  const Case cases[] = {
      {"prefix absorbs its extension", {"ad", "adv"}, "http://x/ADV.gif", "ad", {"ad"}},
      {"extension first, prefix absorbs it", {"adv", "ad"}, "http://x/ADV.gif", "ad", {"ad"}},
      {"shorter pattern found first", {"banner", "bannerad"}, "http://x/BannerAd.gif", "banner", {"banner"}},
      {"tail compared without letter case", {"doubleclick", "dx"}, "http://AD.DOUBLECLICK.NET/", "doubleclick",
       {"doubleclick", "dx"}},
      {"text shorter than the pattern", {"banner"}, "banne", "", {"banner"}},
      {"pattern cut by the text's end", {"banner"}, "http://x/banne", "", {"banner"}},
      {"shared prefix, each its own", {"adserver", "adsense", "adclick"}, "/adsense/x", "adsense",
       {"adserver", "adsense", "adclick"}},
      {"shared prefix, none complete", {"adserver", "adsense", "adclick"}, "/adsxyz/adcl", "",
       {"adserver", "adsense", "adclick"}},
      {"equal but for case: the first stays", {"Track", "track"}, "/TRACK", "Track", {"Track"}},
      {"earliest start wins", {"zz", "b"}, "abzz", "b", {"zz", "b"}},
      {"high byte in a letter's class", {"\xC4" "ds"}, "/ads/", "\xC4" "ds", {"\xC4" "ds"}},
      {"letter matches a high byte of its class", {"ads"}, "/\xC5" "ds/", "ads", {"ads"}},
      {"high byte in a sign's class", {"{x"}, "/\xE0" "x", "{x", {"{x"}},
      {"space and control bytes share class 69", {"a b"}, "a\tb", "a b", {"a b"}},
      {"no patterns", {}, "anything", "", {}},
      {"empty text", {"ad"}, "", "", {"ad"}},
      {"a zero byte ends nothing but matches nothing", {"ad"}, std::string("x\0ad", 4), "ad", {"ad"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Build(c.patterns);
    EXPECT_EQ(Found(c.text), c.found);
    EXPECT_EQ(Reachable(), c.reachable);
  }
}

TEST_F(PatternTableTest, NoTableOrNoTextFindsNothing) {
  EXPECT_EQ(MatchTable(nullptr, "ad", 2), nullptr);
  Build({"ad"});
  // The table is real here, so the null text alone must stop the lookup, even with a length of 5.
  EXPECT_EQ(MatchTable(table_, nullptr, 5), nullptr);
}

// Against a plain search: the first start at which any pattern matches,
// characters compared by class; the pattern returned must match there. The
// alphabets give few starts (the vector scan), more than it lists (the
// byte scan) and starts at high bytes; the texts run over several vectors.
TEST_F(PatternTableTest, AgreesWithAPlainSearchOnRandomInput) {
  struct Case {
    const char* title;
    std::string alphabet;
    std::size_t longest_text;
  };
  const Case cases[] = {
      {"few starts", "abAB./-", 40},
      {"many starts", "abcdefghijklmnopqrstuvwxyz./", 100},
      {"high starts", "ab.\xC4\xE0\xAA\x80\xFF ", 100},
  };
  // The fixed seed makes a failure repeatable with the same standard library; the distributions
  // may give other values with another one.
  std::mt19937 random(20261218);
  const auto matches_at = [](const std::string& text, std::size_t at, const std::string& pattern) {
    // A pattern that would run past the end of the text is no match, which also keeps the loop
    // below within the text.
    if (at + pattern.size() > text.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
      if (!ClassEqual(static_cast<std::uint8_t>(text[at + i]), static_cast<std::uint8_t>(pattern[i]))) return false;
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const auto word = [&](std::size_t min, std::size_t max) {
      std::string text(std::uniform_int_distribution<std::size_t>(min, max)(random), ' ');
      for (char& ch : text)
        ch = c.alphabet[std::uniform_int_distribution<std::size_t>(0, c.alphabet.size() - 1)(random)];
      return text;
    };
    for (int round = 0; round < 300; ++round) {
      std::vector<std::string> patterns;
      // The count is drawn once and run down to zero. Words of at least one character keep empty
      // patterns out, while the text below may be empty.
      for (int i = std::uniform_int_distribution<int>(1, 12)(random); i > 0; --i) patterns.push_back(word(1, 6));
      Build(patterns);
      const std::string text = word(0, c.longest_text);
      std::size_t first = std::string::npos;
      // The outer loop stops after the first start that matches; further patterns matching at that
      // start set the same value again.
      for (std::size_t at = 0; at < text.size() && first == std::string::npos; ++at) {
        for (const std::string& p : patterns) {
          if (matches_at(text, at, p)) first = at;
        }
      }
      const Pattern* found = MatchTable(table_, text.data(), text.size());
      ASSERT_EQ(found != nullptr, first != std::string::npos) << text;
      if (found) {
        // Several patterns can match at one start, such as "a" and "ab", so the check asks for a
        // match at first and not for a particular pattern.
        EXPECT_TRUE(matches_at(text, first, found->text)) << text << " " << found->text;
      }
    }
  }
}

// Fails the first allocation of BuildTable, then the second and so on, until a build runs through
// without reaching the failing one. This visits each point at which the build can run out of
// memory.
TEST_F(PatternTableTest, BuildFailuresFreeWhatWasBuiltAndKeepTheLists) {
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back("ad" + std::to_string(i * 7919));
  const auto live_before = kern::PoolStats().live_blocks;
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    // The list is made before the fault is armed, so that the count covers BuildTable's
    // allocations and not the list's own.
    Pattern* head = test::PatternList(texts);
    const auto failed_before = kern::PoolStats().failed_allocations;
    kern::FailNthAllocation(n);
    PatternTable* table = BuildTable(head, nullptr);
    // In the last round the fault has not fired yet and would otherwise hit some later allocation.
    kern::ClearAllocationFaults();
    // An unchanged failure count means that the build needed fewer than n allocations, which ends
    // the loop. The table then owns the list, and FreeTable must return both.
    if (kern::PoolStats().failed_allocations == failed_before) {
      ASSERT_NE(table, nullptr);
      EXPECT_NE(MatchTable(table, "/ad7919/", 8), nullptr);
      FreeTable(table);
      EXPECT_EQ(kern::PoolStats().live_blocks, live_before);
      break;
    }
    EXPECT_EQ(table, nullptr);
    // After a failed build the list still belongs to the caller; the live count comes back to its
    // start only if BuildTable released its own blocks and left the list alone.
    FreePatterns(head);
    EXPECT_EQ(kern::PoolStats().live_blocks, live_before);
  }
  std::vector<std::string> errors = ErrorTexts();
  // Without this check the loop below would pass when no error had been logged at all.
  ASSERT_FALSE(errors.empty());
  for (const std::string& text : errors) EXPECT_EQ(text, "BuildTable: Memory allocation failure!");
}

}  // namespace
}  // namespace kestrel::pagesift::test
