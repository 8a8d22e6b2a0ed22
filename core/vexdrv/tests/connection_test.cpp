// Connections through the test module: which connections a filter takes,
// how lent blocks come back and reach the application, and the send paths.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "coredriver/filter_results.h"
#include "kernel/pool.h"
#include "vexdrv/tests/module_fixture.h"

namespace kestrel::vexdrv::test {
namespace {

using coredriver::kPending;
using coredriver::kSendAnswered;
using coredriver::kSendAsIs;

// 75 bytes long; the block counts in the tests below follow from that length.
const std::string kPage = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>hello</body></html>";

using ConnectionTest = ModuleTest;

TEST_F(ConnectionTest, FilterTakesOnlyItsPortsAndOthersPassUntouched) {
  struct Case {
    std::uint32_t port;
    bool filtered;
  };
  for (const Case c : {Case{80, true}, Case{8080, true}, Case{443, false}, Case{25, false}}) {
    const auto id = harness_.OpenConnection(c.port, "/usr/bin/browser", "10.0.0.1");
    EXPECT_EQ(harness_.Filtered(id), c.filtered) << c.port;
    // The sizes cut the page into blocks of 5 and 7 bytes, and the remaining 63 form a third.
    harness_.Receive(id, kPage, {5, 7});
    EXPECT_EQ(harness_.Released(id), kPage) << c.port;
    // The same request is answered by the filter on the filtered ports, with nothing reaching the
    // network, and goes out unchanged on the others.
    EXPECT_EQ(harness_.Send(id, "GET /ad.gif HTTP/1.0\r\n\r\n"), c.filtered ? kSendAnswered : kSendAsIs) << c.port;
    EXPECT_EQ(harness_.SentToNetwork(id).size(), c.filtered ? 0u : 1u) << c.port;
  }
  // Only the filtered connections reached slot 9: three blocks each.
  EXPECT_EQ(Counters().first, 6u);
}

TEST_F(ConnectionTest, ReleasedDataKeepsItsOrderForEverySplit) {
  for (std::size_t chunk = 1; chunk <= kPage.size(); ++chunk) {
    const auto id = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.1");
    // The list holds the full chunks and the harness adds what is left as a last block. A chunk of
    // 10 gives seven full blocks and one of 5, a chunk of 25 gives three and no empty one.
    harness_.Receive(id, kPage, std::vector<std::size_t>(kPage.size() / chunk, chunk));
    EXPECT_EQ(harness_.Released(id), kPage) << chunk;
    // Division rounded up: (75 + 9) / 10 is 8 blocks for a chunk of 10.
    EXPECT_EQ(harness_.ReleasedBlocks(id), (kPage.size() + chunk - 1) / chunk) << chunk;
    EXPECT_EQ(harness_.LentBlocks(id), 0u) << chunk;
  }
}

TEST_F(ConnectionTest, HeldBlocksReachTheApplicationInReceiveOrderHoweverReleased) {
  for (const std::uint32_t release : {kCodeReleaseHeld, kCodeReleaseReversed, kCodeReleaseOnThread}) {
    SetMode(ReceiveMode::kHold);
    const auto id = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.1");
    // Four sizes and the remaining 41 bytes make the five lent blocks expected below.
    harness_.Receive(id, kPage, {3, 10, 1, 20});
    EXPECT_EQ(harness_.Released(id), "") << std::hex << release;
    EXPECT_EQ(harness_.LentBlocks(id), 5u) << std::hex << release;
    Code(release);
    // One of the release codes works on another thread, so it must be finished before the results
    // are read. Running this for the other codes as well keeps the loop uniform.
    Code(kCodeJoinThreads);
    EXPECT_EQ(harness_.Released(id), kPage) << std::hex << release;
    EXPECT_EQ(harness_.LentBlocks(id), 0u) << std::hex << release;
  }
  // Whatever the order of release, no block may come back that was not lent at that moment.
  EXPECT_EQ(harness_.StrayReturns(), 0u);
}

// Being returned and being delivered are separate steps: a returned block is no longer lent, but
// its bytes must wait until the earlier ones are back, or the application would read the stream
// out of order.
TEST_F(ConnectionTest, ABlockReleasedEarlyWaitsForTheBlocksBeforeIt) {
  SetMode(ReceiveMode::kHold);
  const auto id = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.1");
  harness_.Receive(id, "one|two|three", {4, 4});
  Code(kCodeReleaseNewest);
  EXPECT_EQ(harness_.Released(id), "");
  // The newest block, "three", is back, which leaves two of three lent, yet nothing has been
  // delivered.
  EXPECT_EQ(harness_.LentBlocks(id), 2u);
  // A block that arrives while an early return is waiting must still line up behind it.
  harness_.Receive(id, "|four");
  Code(kCodeReleaseHeld);
  EXPECT_EQ(harness_.Released(id), "one|two|three|four");
  EXPECT_EQ(harness_.ReleasedBlocks(id), 4u);
}

TEST_F(ConnectionTest, FaultyReleasesShowInTheHarness) {
  // Released twice: the bytes go out once, every second release is stray.
  SetMode(ReceiveMode::kReleaseTwice);
  const auto twice = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.1");
  harness_.Receive(twice, kPage, {10, 10});
  EXPECT_EQ(harness_.Released(twice), kPage);
  // The page is cut into 10, 10 and 55 bytes, and the second release of each block is stray.
  EXPECT_EQ(harness_.StrayReturns(), 3u);

  // Never released, not even on close: the blocks stay lent.
  SetMode(ReceiveMode::kKeepOnClose);
  const auto kept = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.1");
  harness_.Receive(kept, kPage, {10});
  harness_.Close(kept);
  EXPECT_EQ(harness_.LentBlocks(kept), 2u);
  EXPECT_EQ(harness_.Released(kept), "");

  // Not kept (slot 9 answers 0): the core takes the block back itself.
  SetMode(ReceiveMode::kReturnByResult);
  const auto returned = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.1");
  harness_.Receive(returned, kPage, {10});
  EXPECT_EQ(harness_.Released(returned), kPage);
  // The count runs on over the whole test, so an unchanged 3 means that a block taken back by
  // result is not returned a second time.
  EXPECT_EQ(harness_.StrayReturns(), 3u);
}

TEST_F(ConnectionTest, CloseReleasesHeldBlocksOfThatConnectionOnly) {
  SetMode(ReceiveMode::kHold);
  const auto closed = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.1");
  const auto other = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.2");
  harness_.Receive(closed, "first", {2});
  harness_.Receive(other, "second");
  // Three blocks are held by now but the count is 2: it follows the connections the filter has
  // state for, not the blocks.
  EXPECT_EQ(Counters().second, 2u);
  harness_.Close(closed);
  EXPECT_EQ(harness_.Released(closed), "first");
  EXPECT_EQ(harness_.Released(other), "");
  EXPECT_EQ(harness_.LentBlocks(other), 1u);
  EXPECT_EQ(Counters().second, 1u);
}

// The filter's result and the bytes that leave are checked separately. For "EDIT 1234" the result
// says to send, but the filter has replaced the text and shortened it from nine bytes to seven. A
// pending send leaves nothing on the network and no reply until it is released.
TEST_F(ConnectionTest, SendResultsDecideWhatLeavesAndWhatIsAnswered) {
  struct Case {
    const char* request;
    std::uint32_t result;
    std::vector<std::string> sent;  // before any release
    std::vector<std::string> replies;
    std::size_t held;
  };
  const Case cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", kSendAsIs, {"GET / HTTP/1.0\r\n\r\n"}, {}, 0},
      {"GET /ad.gif HTTP/1.0\r\n\r\n", kSendAnswered, {}, {kAdReply}, 0},
      {"EDIT 1234", kSendAsIs, {"SENT 12"}, {}, 0},
      {"HOLD me", kPending, {}, {}, 1},
  };
  for (const Case& c : cases) {
    const auto id = harness_.OpenConnection(8080, "/usr/bin/browser", "10.0.0.1");
    EXPECT_EQ(harness_.Send(id, c.request), c.result) << c.request;
    EXPECT_EQ(harness_.SentToNetwork(id), c.sent) << c.request;
    EXPECT_EQ(harness_.Replies(id), c.replies) << c.request;
    EXPECT_EQ(harness_.HeldSends(id), c.held) << c.request;
    if (!c.held) continue;
    Code(kCodeReleaseSends);
    // A held send goes out with its original bytes once the filter lets it go.
    EXPECT_EQ(harness_.SentToNetwork(id), std::vector<std::string>{c.request});
    EXPECT_EQ(harness_.HeldSends(id), 0u);
  }
}

TEST_F(ConnectionTest, AlertCarriesTheHostNameAndItsAnswerReachesTheFilter) {
  harness_.SetHostName("10.0.0.7", "www.example.com");
  struct Case {
    std::uint32_t answer;
    const char* sent;
  };
  std::size_t index = 0;
  // Answer 1 lets the held request out unchanged; answer 0 lets it out with its first four bytes
  // overwritten, so the network side shows which answer the filter received.
  for (const Case c : {Case{1, "ASK me"}, Case{0, "NO! me"}}) {
    const auto id = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.7");
    EXPECT_EQ(harness_.Send(id, "ASK me"), kPending);
    ASSERT_EQ(harness_.Alerts().size(), index + 1);
    // Alerts accumulate over the loop, so each round reads the entry at its own index.
    const RecordedAlert alert = harness_.Alerts()[index];
    EXPECT_EQ(alert.sender_type, kTestDeviceType);
    EXPECT_EQ(alert.kind, kAlertKind);
    EXPECT_EQ(alert.alert_code, kAlertCode);
    // The data is the host name, a zero byte and the request: 15 + 1 + 6 = 22. The length must be
    // given, as the string would otherwise end at the embedded zero.
    EXPECT_EQ(std::string(alert.data.begin(), alert.data.end()), std::string("www.example.com\0ASK me", 22));
    EXPECT_TRUE(harness_.SentToNetwork(id).empty());
    EXPECT_EQ(harness_.AnswerAlert(index, c.answer), coredriver::kStatusSuccess);
    EXPECT_EQ(harness_.SentToNetwork(id), std::vector<std::string>{c.sent});
    ++index;
  }
  // An address without a name: the service answers an empty text.
  const auto unnamed = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.8");
  harness_.Send(unnamed, "ASK");
  // With no name known, the name part is just its terminator, so the data starts with a zero byte.
  EXPECT_EQ(harness_.Alerts().back().data[0], 0);
}

// With a filter on the connection both requests first answer pending. Without deferral they have
// completed by the time the call returns; with it they wait until the filter is told to continue.
TEST_F(ConnectionTest, DisconnectAndFlushGoOnAtOnceOrWhenTheFilterContinues) {
  for (const std::uint32_t deferred : {0u, 1u}) {
    ASSERT_TRUE(harness_.ControlWord(kCodeSetDeferral, deferred).success);
    SetMode(ReceiveMode::kHold);
    const auto id = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.1");
    harness_.Receive(id, kPage, {9});
    EXPECT_EQ(harness_.FlushReceiveQueue(id), kPending);
    // The flush hands back every held block.
    EXPECT_EQ(harness_.Released(id), kPage);
    EXPECT_EQ(harness_.Disconnect(id), kPending);
    EXPECT_EQ(harness_.FlushesCompleted(id), deferred ? 0u : 1u);
    EXPECT_EQ(harness_.DisconnectCompleted(id), !deferred);
    Code(kCodeContinueRequests);
    // In the round without deferral the flush was already complete, so the count must stay at 1
    // and not go up a second time.
    EXPECT_EQ(harness_.FlushesCompleted(id), 1u);
    EXPECT_TRUE(harness_.DisconnectCompleted(id));
  }
  // Without a filter the disconnect goes on at once.
  const auto plain = harness_.OpenConnection(443, "/usr/bin/browser", "10.0.0.1");
  EXPECT_EQ(harness_.Disconnect(plain), coredriver::kStatusSuccess);
  EXPECT_TRUE(harness_.DisconnectCompleted(plain));
}

TEST_F(ConnectionTest, FailedStateAllocationLeavesTheConnectionUnfilteredAndReported) {
  // Armed only around the open, so that the failing allocation is the one for the connection's
  // filter state and later ones work normally.
  kern::FailNthAllocation(1);
  const auto id = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.1");
  kern::ClearAllocationFaults();
  // No state was created, and from here on the connection must act like one that no filter took.
  EXPECT_EQ(Counters().second, 0u);
  harness_.Receive(id, kPage, {4});
  EXPECT_EQ(harness_.Released(id), kPage);
  EXPECT_EQ(harness_.Send(id, "GET /ad.gif HTTP/1.0\r\n\r\n"), kSendAsIs);
  const auto events = harness_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].head.message_id, 1054u);
  const std::string text = "TESTSIFT state allocation failed";
  // The expected arguments are one byte of 3, the 32 characters of the text and two zero bytes, 35
  // in all. Comparing the whole vector also catches anything extra at the end.
  std::vector<std::byte> expected{std::byte{3}};
  for (char ch : text) expected.push_back(static_cast<std::byte>(ch));
  expected.push_back(std::byte{0});
  expected.push_back(std::byte{0});
  EXPECT_EQ(events[0].arguments, expected);
}

TEST_F(ConnectionTest, ConcurrentReceivesOnOneConnectionLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kBlocks = 200;
  const auto id = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.1");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread sends its own letter in blocks of 8 bytes, so a torn or mixed block shows up
      // as two letters within one group.
      const std::string block(8, static_cast<char>('a' + t));
      for (int i = 0; i < kBlocks; ++i) harness_.Receive(id, block);
    });
  for (auto& t : threads) t.join();
  const std::string released = harness_.Released(id);
  // 4 threads, 200 blocks and 8 bytes make 6400. The order between threads is not fixed, so only
  // the size and the wholeness of each block are checked.
  ASSERT_EQ(released.size(), static_cast<std::size_t>(kThreads * kBlocks * 8));
  for (std::size_t at = 0; at < released.size(); at += 8)
    EXPECT_EQ(released.substr(at, 8), std::string(8, released[at])) << at;
  EXPECT_EQ(harness_.LentBlocks(id), 0u);
}

}  // namespace
}  // namespace kestrel::vexdrv::test
