// Hostile pages: whatever the page holds, the filter keeps only bounded
// data queued, releases every byte exactly once with the length unchanged,
// and other connections keep flowing.
#include "pagesift/active_content.h"
#include "pagesift/scb_queue.h"
#include "pagesift/tests/page_fixture.h"

namespace kestrel::pagesift::test {
namespace {

std::string Repeat(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

struct HostileCase {
  const char* name;
  std::string body;
  std::size_t most_queued;  // blocks lent to the filter at the end, at most
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

const HostileCase kHostile[] = {
    {"ManyTags", Repeat("<b><i>x</i></b><p>", 40000), 1},
    {"ManyUnclosedAnchors", Repeat("<a href=\"/x\">y ", 30000), 3},
    {"ManyUnclosedObjects", Repeat("<object data=q>", 30000), 3},
    {"UnbalancedCalls", "<script>" + Repeat("window.open((", 20000) + "</script><p>after", 1},
    {"DeepParentheses", "<script>window.open" + std::string(100000, '(') + "</script>", 1},
    {"EndlessScript", "<script>" + std::string(kScriptHoldLimitBytes + 50000, 's'), 3},
    {"EndlessComment", "<!--" + std::string(200000, '-'), 1},
    // "</ab" is no end tag but releases the anchor's start: the real end
    // tag later must not reach for the released blocks.
    {"FalseAnchorEnd", "<a href=\"/x\">y</ab" + std::string(5000, 'z') + "</a><b>", 1},
};

class HostilePageTest : public PageTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostilePageTest, BoundedAndPassedOn) {
  const HostileCase& c = GetParam();
  Config("FilterExecutable", 1);
  Config("ExecutableAssistant", 0);
  Defaults("BlockPopups", 1);
  Defaults("FilterText", 1);
  Global("zz-no-such-ad");
  Load();
  const std::string reply = LengthReply(c.body);
  const auto id = Visit("news.test");
  harness().Receive(id, reply, std::vector<std::size_t>(reply.size() / 1400 + 1, 1400));
  EXPECT_LE(harness().LentBlocks(id), c.most_queued);
  const std::string other = LengthReply("<p>fine</p>");
  EXPECT_EQ(Serve("other.test", other), other);

  harness().Close(id);
  const std::string got = harness().Released(id);
  ASSERT_EQ(got.size(), reply.size());
  EXPECT_TRUE(got == reply) << "nothing here is an ad";
  EXPECT_EQ(harness().StrayReturns(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pages, HostilePageTest, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::pagesift::test
