// The search cycles of the state table: which states let a run of bytes go
// at once, which bytes end the run, and whether the run releases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pagesift/parser_states.h"
#include "pagesift/search_cycles.h"

namespace kestrel::pagesift {
namespace {

class SearchCyclesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scb_.states = states_.data();
    BuildStates(&scb_);
  }
  std::vector<ParserNode> states_ = std::vector<ParserNode>(kParserStateCount);
  HttpScb scb_{};
};

TEST_F(SearchCyclesTest, CyclesOfTheTable) {
  struct Case {
    unsigned state;
    bool found;
    bool releases;
    std::string stops;  // every byte that ends a run, in byte order
  };
  const Case cases[] = {
      {0, true, true, "Hh"},              // budget 1 ends it after a byte anyway
      {7, true, false, "\n"},             // the rest of the status line
      {10, true, true, "<"},              // HTML text
      {14, true, false, "<"},             // anchor text: "</A" and "<A"
      {29, true, true, "^"},              // a body
      {47, true, false, "Nn"},            // GIF data
      {53, true, false, "\t\n\r >"},      // an anchor's attributes
      {58, true, false, "\t\n\r =>"},     // a NAME value
      {69, true, false, "<"},             // script text
      {15, false, false, ""},             // consumes, but leads to 14
      {46, false, false, ""},             // leads to 29
      {67, false, false, ""},             // the tag names end in the empty state 13
      {13, false, false, ""},             // empty: matches at once
      {17, false, false, ""},             // ends in the empty state 21
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state));
    const SearchCycle cycle = CycleFrom(&states_[c.state]);
    EXPECT_EQ(cycle.found, c.found);
    if (!c.found) continue;
    EXPECT_EQ(cycle.releases, c.releases);
    std::string stops;
    for (unsigned byte = 0; byte < 256; ++byte) {
      const auto b = static_cast<std::uint8_t>(byte);
      if (BytesBeforeStop(cycle, &b, 1) == 0) stops += static_cast<char>(byte);
    }
    EXPECT_EQ(stops, c.stops);
  }
}

TEST_F(SearchCyclesTest, RunsEndAtTheFirstStop) {
  struct Case {
    unsigned state;
    std::string data;
    std::uint32_t before;
  };
  const Case cases[] = {
      {10, "plain text<b>", 10}, {10, "<", 0},          {10, "no tag", 6},
      {53, "x=\"/a/b\" name", 8}, {53, "value>", 5},    {53, "a\rb", 1},
      {58, "  =", 0},             {58, "xyz=", 3},       {47, "GIF89a..nETSC", 8},
  };
  for (const Case& c : cases) {
    const SearchCycle cycle = CycleFrom(&states_[c.state]);
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.data.data());
    EXPECT_EQ(BytesBeforeStop(cycle, data, static_cast<std::uint32_t>(c.data.size())), c.before)
        << c.state << " " << c.data;
  }
}

// The memo answers as the states do, also for a state outside the array.
TEST_F(SearchCyclesTest, MemoAnswersForEveryState) {
  CycleMemo memo(states_.data());
  for (unsigned i = 0; i < kParserStateCount; ++i) {
    for (int twice = 0; twice < 2; ++twice) {
      const SearchCycle& cycle = memo.Of(&states_[i]);
      const SearchCycle direct = CycleFrom(&states_[i]);
      EXPECT_EQ(cycle.found, direct.found) << i;
      EXPECT_EQ(cycle.stops, direct.stops) << i;
    }
  }
  ParserNode lone = states_[10];
  lone.mismatch_state = &lone;
  EXPECT_TRUE(memo.Of(&lone).found);
  EXPECT_FALSE(memo.Of(&states_[13]).found);
}

}  // namespace
}  // namespace kestrel::pagesift
