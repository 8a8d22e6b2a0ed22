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

// Every stop of every cycle of the table, at every place of buffers of
// many lengths (runs ending in the first, a middle or the last 16 bytes,
// tails of every length), each buffer exactly as long as it is, so that a
// read past its end shows, and again with stops readable after it. The run
// is the bytes before the first stop.
TEST_F(SearchCyclesTest, RunsEndAtEveryStopAtEveryPlace) {
  for (unsigned state = 0; state < kParserStateCount; ++state) {
    const SearchCycle cycle = CycleFrom(&states_[state]);
    if (!cycle.found) continue;
    std::uint8_t filler = 0;  // the first byte that is no stop
    while (IsStop(cycle, filler)) ++filler;
    for (unsigned stop = 0; stop < 256; ++stop) {
      if (!IsStop(cycle, static_cast<std::uint8_t>(stop))) continue;
      for (std::uint32_t n = 0; n <= 50; ++n) {
        for (std::uint32_t at = 0; at <= n; ++at) {
          std::vector<std::uint8_t> data(n, filler);
          if (at < n) data[at] = static_cast<std::uint8_t>(stop);
          ASSERT_EQ(BytesBeforeStop(cycle, data.data(), n), at) << "state " << state << " stop " << stop << " n " << n;
          // Readable stops after the n bytes are no stops of theirs.
          data.resize(n + 16, static_cast<std::uint8_t>(stop));
          ASSERT_EQ(BytesBeforeStop(cycle, data.data(), n, n + 16), at)
              << "state " << state << " stop " << stop << " n " << n << " with more readable";
        }
      }
    }
  }
}

// A byte that comes down an alternative chain stops where the states
// themselves say, for every state and byte.
TEST_F(SearchCyclesTest, ChainsEndWhereTheStatesSay) {
  const CycleMemo memo(states_.data());
  for (unsigned i = 0; i < kParserStateCount; ++i) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      const auto b = static_cast<std::uint8_t>(byte);
      ParserNode* end = &states_[i];
      while (!(end->kind & (kKindSearch | kKindAdvance)) && end->text[0] && !ByteMatches(b, end->text[0]))
        end = end->mismatch_state;
      ASSERT_EQ(memo.ChainEnd(&states_[i], b), end) << "state " << i << " byte " << byte;
    }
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
