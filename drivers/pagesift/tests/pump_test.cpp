// The queue and the single-runner pump: order, counters, the hold limit,
// the chain checks and concurrent feeding of one connection.
#include <algorithm>
#include <thread>

#include "pagesift/filter_events.h"
#include "pagesift/scb_queue.h"
#include "pagesift/tests/pagesift_fixture.h"
#include "pagesift/tests/test_recognizers.h"

namespace kestrel::pagesift::test {
namespace {

// Feeds byte streams through harness connections and compares the released bytes, the counters and
// the error texts with what went in. A test installs a recognizer in the hooks before Load; the
// recognizer returns the first block to hold, or null to let the queue go. The test recognizers
// keep state that outlives a test, so SetUp resets it once the base fixture is ready. Tests that
// run several cases call Fresh before each one, so counters and error texts start anew.
class PumpTest : public PagesiftTest {
 protected:
  void SetUp() override {
    PagesiftTest::SetUp();
    TestRecognizers().Reset();
  }
};

const std::string kPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><a href=\"x\">link</a> text <b>b</b></html>";

// The page goes through once for every block size from 1 to its own length, first without a
// recognizer and then with one that holds elements. Holding may delay blocks but must not reorder,
// merge or lose them.
TEST_F(PumpTest, BlocksAreReleasedInOrderForEverySplit) {
  using Recognizer = coredriver::PacketRecord* (*)(HttpScb*);
  const std::pair<const char*, Recognizer> recognizers[] = {{"none", nullptr}, {"holding elements", HoldElements}};
  for (const auto& [title, recognizer] : recognizers) {
    Fresh();
    Hooks().recognize = recognizer;
    Load();
    std::uint32_t total_blocks = 0;
    for (std::size_t size = 1; size <= kPage.size(); ++size) {
      SCOPED_TRACE(std::string(title) + ", blocks of " + std::to_string(size));
      const auto id = Open();
      const std::vector<std::size_t> plan(kPage.size() / size, size);
      harness().Receive(id, kPage, plan);
      // Rounds up, since the bytes left over by the plan form one more block: the page of 91 bytes
      // in blocks of 2 gives 45 full blocks and one of a single byte, 46 in all.
      const std::size_t blocks = (kPage.size() + size - 1) / size;
      total_blocks += static_cast<std::uint32_t>(blocks);
      EXPECT_EQ(harness().Released(id), kPage);
      EXPECT_EQ(harness().ReleasedBlocks(id), blocks);
      EXPECT_EQ(harness().LentBlocks(id), 0u);
      harness().Close(id);
    }
    const HttpCounters counters = Counters();
    EXPECT_EQ(counters.TotalPackets, total_blocks);
    // One whole page is sent per block size and there are as many sizes as bytes, so the total is
    // 91 * 91 = 8281.
    EXPECT_EQ(counters.TotalBytes, kPage.size() * kPage.size());
    EXPECT_EQ(counters.PacketsHeld, 0u);
    EXPECT_EQ(counters.OpenConnections, 0u);
    EXPECT_TRUE(ErrorTexts().empty());
  }
}

TEST_F(PumpTest, CountersFollowTheQueueAndResetKeepsTheGauges) {
  Hooks().recognize = HoldElements;
  Load();
  const auto a = Open();
  const auto b = Open();
  harness().Receive(a, "1234<678", {4, 2});  // "<6" and "78" stay held
  harness().Receive(b, "xyz", {});
  HttpCounters counters = Counters();
  // Connection a brings the three blocks "1234", "<6" and "78", and b brings one: 4 packets and 8
  // + 3 = 11 bytes.
  EXPECT_EQ(counters.TotalPackets, 4u);
  EXPECT_EQ(counters.TotalBytes, 11u);
  EXPECT_EQ(counters.PacketsHeld, 2u);
  EXPECT_EQ(counters.OpenConnections, 2u);

  const DeviceAnswer reset = harness().Control(driver::kCodeHttpResetStatistics);
  EXPECT_TRUE(reset.success);
  EXPECT_EQ(reset.returned, 0u);
  counters = Counters();
  EXPECT_EQ(counters.TotalPackets, 0u);
  EXPECT_EQ(counters.TotalBytes, 0u);
  // Held packets and open connections describe the present, not a sum. Zeroing them would make
  // them wrong as soon as the held blocks are released or a connection closes.
  EXPECT_EQ(counters.PacketsHeld, 2u);
  EXPECT_EQ(counters.OpenConnections, 2u);

  harness().Receive(a, ">", {});
  EXPECT_EQ(harness().Released(a), "1234<678>");
  counters = Counters();
  EXPECT_EQ(counters.TotalPackets, 1u);
  EXPECT_EQ(counters.PacketsHeld, 0u);
}

// A hold is given up only when it has both more than 2048 bytes and at least three blocks: 2500 +
// 1000 in two blocks stays held, and so does 700 + 700 + 648 = 2048. Giving up releases the whole
// queue, not just the excess.
TEST_F(PumpTest, HoldLimitReleasesAGivenUpConstructAtOnce) {
  struct Case {
    const char* title;
    bool script_held;  // a held SCRIPT or APPLET is exempt
    std::vector<std::size_t> blocks;
    bool given_up;
  };
  const Case cases[] = {
      {"three blocks over 2048 bytes", false, {1000, 1000, 1000}, true},
      {"over 2048 bytes in two blocks only", false, {2500, 1000}, false},
      {"three blocks of 2048 bytes exactly", false, {700, 700, 648}, false},
      {"held script", true, {1000, 1000, 1000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Fresh();
    TestRecognizers().Reset();
    Hooks().recognize = HoldOnce;
    Load();
    TestRecognizers().armed = true;
    TestRecognizers().set_script_held = c.script_held;
    const auto id = Open();
    std::size_t total = 0;
    for (std::size_t n : c.blocks) total += n;
    const std::string data(total, 'x');
    // The last size is left out of the plan, as the remaining bytes make up the last block by
    // themselves.
    harness().Receive(id, data, std::vector<std::size_t>(c.blocks.begin(), c.blocks.end() - 1));
    EXPECT_EQ(harness().Released(id).size(), c.given_up ? total : 0u);
    EXPECT_EQ(Counters().PacketsHeld, c.given_up ? 0u : c.blocks.size());
    harness().Close(id);
    // Closing lets go of what is still held, so the data is complete in every case, given up or
    // not.
    EXPECT_EQ(harness().Released(id), data);
  }
}

// Recognizers that damage the chain as a faulty one would.
coredriver::PacketRecord g_stranger{};
coredriver::PacketRecord* DirtyHeader(HttpScb* scb) {
  // Writes a nonzero value into a reserved field of a block that is really queued, then holds
  // nothing, so the damage is met on release.
  if (scb->queue_head) scb->queue_head->reserved_16 = 7;
  return nullptr;
}
// Holds the first block until the second comes, then miscounts the queue.
coredriver::PacketRecord* WrongCount(HttpScb* scb) {
  if (scb->queued_count < 2) return scb->queue_head;
  if (scb->queued_count == 2) scb->queued_count = 1;
  return nullptr;
}
// Names a block that is not in the queue as the first one to hold, so a search for it along the
// chain finds no match.
coredriver::PacketRecord* HoldAStranger(HttpScb* scb) { return scb->queue_head ? &g_stranger : nullptr; }

TEST_F(PumpTest, ChainChecksReportAndStillRelease) {
  using Recognizer = coredriver::PacketRecord* (*)(HttpScb*);
  struct Case {
    Recognizer recognizer;
    const char* text;
  };
  const Case cases[] = {
      {DirtyHeader, kCorruptedHeaders},
      {WrongCount, kCorruptedChain},
      {HoldAStranger, kBolluxedChain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Fresh();
    Hooks().recognize = c.recognizer;
    Load();
    const auto id = Open();
    harness().Receive(id, "abcd", {2});
    EXPECT_EQ(harness().Released(id), "abcd");
    const auto texts = ErrorTexts();
    ASSERT_FALSE(texts.empty());
    // The same fault may be reported more than once, so the number of texts is left open, but no
    // other text may appear among them.
    for (const auto& text : texts) EXPECT_EQ(text, c.text);
    harness().Close(id);
    EXPECT_EQ(harness().LentBlocks(id), 0u);
  }
}

TEST_F(PumpTest, FourThreadsFeedingOneConnectionShareOneRunner) {
  Hooks().recognize = CountRunners;
  Load();
  const auto id = Open();
  constexpr int kThreads = 4;
  constexpr int kBlocks = 300;
  std::vector<std::thread> threads;
  // Each thread captures its own copy of t, because the loop goes on changing the variable while
  // earlier threads run. The letter 'a' + t then tells whose block a released byte came from.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBlocks; ++i) harness().Receive(id, std::string(1, static_cast<char>('a' + t)), {});
    });
  for (auto& thread : threads) thread.join();

  const std::string released = harness().Released(id);
  ASSERT_EQ(released.size(), std::size_t{kThreads * kBlocks});
  // The threads race, so the order of the letters is not fixed; only 300 of each among the 1200
  // bytes can be expected.
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(std::count(released.begin(), released.end(), static_cast<char>('a' + t)), kBlocks);
  EXPECT_EQ(harness().LentBlocks(id), 0u);
  EXPECT_EQ(harness().StrayReturns(), 0u);
  EXPECT_EQ(TestRecognizers().overlaps.load(), 0);
  const HttpCounters counters = Counters();
  EXPECT_EQ(counters.TotalPackets, std::uint32_t{kThreads * kBlocks});
  EXPECT_EQ(counters.TotalBytes, std::uint32_t{kThreads * kBlocks});
  EXPECT_EQ(counters.PacketsHeld, 0u);
  EXPECT_TRUE(ErrorTexts().empty());
}

}  // namespace
}  // namespace kestrel::pagesift::test
