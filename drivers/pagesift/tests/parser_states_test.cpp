// The per-connection state array: its shape and the hooks of the page
// filters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pagesift/parser_states.h"

namespace kestrel::pagesift {
namespace {

void MarkAction(HttpScb* scb) { scb->content_length = 1; }

struct BuiltStates {
  std::vector<ParserNode> nodes = std::vector<ParserNode>(kParserStateCount);
  HttpScb scb{};
  BuiltStates() {
    scb.states = nodes.data();
    BuildStates(&scb);
  }
  int Index(const ParserNode* node) const { return node ? static_cast<int>(node - nodes.data()) : -1; }
};

TEST(ParserStatesTest, EveryStateIsWellFormed) {
  BuiltStates b;
  for (std::uint32_t i = 0; i < kParserStateCount; ++i) {
    SCOPED_TRACE("state " + std::to_string(i));
    const ParserNode& n = b.nodes[i];
    EXPECT_EQ(n.text_length, std::strlen(n.text));
    for (std::size_t k = n.text_length; k < sizeof(n.text); ++k) EXPECT_EQ(n.text[k], '\0');
    EXPECT_NE(n.kind, 0u);
    EXPECT_EQ(n.kind & ~0xFu, 0u);
    const int mismatch = b.Index(n.mismatch_state);
    EXPECT_TRUE(mismatch >= 0 && mismatch < static_cast<int>(kParserStateCount));
    const int match = b.Index(n.match_state);
    if (i == 8 || i == 9)
      EXPECT_EQ(match, -1);
    else
      EXPECT_TRUE(match >= 0 && match < static_cast<int>(kParserStateCount));
  }
}

// Walking the grammar from state 0 with the text of each state spells the
// status line prefix; the version and status states carry their budgets.
TEST(ParserStatesTest, StatusLineStatesSpellHttp) {
  BuiltStates b;
  std::string spelled;
  const ParserNode* n = &b.nodes[0];
  for (int i = 0; i < 5; ++i, n = n->match_state) spelled += n->text;
  EXPECT_EQ(spelled, "HTTP/");
  EXPECT_EQ(b.Index(n), 5);
  EXPECT_EQ(n->budget, 4);
  EXPECT_EQ(n->match_state->budget, 4);
  EXPECT_EQ(n->match_state->match_state->budget, 0x7FFFFFFF);
}

TEST(ParserStatesTest, PageActionsAreTakenWhenTheStatesAreBuilt) {
  PageActions().element_end = MarkAction;
  BuiltStates with;
  PageActions() = {};
  BuiltStates without;
  for (int state : {22, 28, 34}) {
    EXPECT_EQ(with.nodes[state].action, MarkAction) << state;
    EXPECT_EQ(without.nodes[state].action, nullptr) << state;
  }
}

}  // namespace
}  // namespace kestrel::pagesift
