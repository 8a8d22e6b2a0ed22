// The life of an HttpScb: creation and its failures, the host name, flush,
// disconnect and close with their continuations.
#include "pagesift/filter_events.h"
#include "pagesift/tests/pagesift_fixture.h"
#include "pagesift/tests/test_recognizers.h"

namespace kestrel::pagesift::test {
namespace {

// The test recognizers keep their record outside the fixture, so it is cleared before each test;
// otherwise flags seen by an earlier test could satisfy a check here.
class ConnectionLifeTest : public PagesiftTest {
 protected:
  void SetUp() override {
    PagesiftTest::SetUp();
    TestRecognizers().Reset();
  }
};

std::string g_seen_url;
// Runs as the apply_site hook while a connection opens, when the URL already holds the host.
void RecordUrl(HttpScb* scb) { g_seen_url = scb->url; }

// The dotted addresses have parts of one to three digits and a zero, and no two parts of an
// address are equal, so a wrong byte order or a dropped part shows.
TEST_F(ConnectionLifeTest, HostIsTheNameOfTheAddressOrItsDottedForm) {
  struct Case {
    const char* address;
    const char* name;  // null: the address has none
    const char* url;
  };
  const Case cases[] = {
      {"10.0.0.1", "www.example.test", "http://www.example.test"},
      {"192.168.1.20", nullptr, "http://192.168.1.20"},
      {"1.0.200.3", nullptr, "http://1.0.200.3"},
  };
  Hooks().apply_site = RecordUrl;
  Load();
  for (const Case& c : cases) {
    if (c.name) harness().SetHostName(c.address, c.name);
    // Cleared for each case, so a hook that did not run leaves "" and not the previous address.
    g_seen_url.clear();
    Open(80, c.address);
    EXPECT_EQ(g_seen_url, c.url);
  }
}

TEST_F(ConnectionLifeTest, AllocationFailuresAreReportedAndDataStillFlows) {
  struct Case {
    std::uint64_t failing_allocation;  // counted from the connection's first
    const char* text;
    // The connection is counted only if its HttpScb exists, so failing the first allocation gives
    // 0 and failing the second gives 1.
    std::uint32_t open_connections;
  };
  const Case cases[] = {
      {1, kScbAllocationFailed, 0},     // no HttpScb: passes unfiltered
      {2, kParserAllocationFailed, 1},  // no states: passes unparsed
  };
  const std::string page = "HTTP/1.0 200 OK\r\n\r\n<b>bold</b>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Fresh();
    Hooks().recognize = HoldElements;
    Load();
    const auto live_before = kern::PoolStats().live_blocks;
    // Set after Load and directly before Open, so the driver's own start does not use up the
    // count.
    kern::FailNthAllocation(c.failing_allocation);
    const auto id = Open();
    kern::ClearAllocationFaults();
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{c.text});
    EXPECT_EQ(Counters().OpenConnections, c.open_connections);
    // The page has 30 bytes and the first block ends after 20, just behind the "<" of the first
    // tag. Data that is not parsed must pass even there.
    harness().Receive(id, page, {20, 3});
    EXPECT_EQ(harness().Released(id), page);
    EXPECT_EQ(harness().LentBlocks(id), 0u);
    // Without an HttpScb there are no connection flags to look at.
    if (c.open_connections) {
      EXPECT_FALSE(TestRecognizers().last_flags & kFlagFiltering);
    }
    harness().Close(id);
    EXPECT_EQ(Counters().OpenConnections, 0u);
    EXPECT_EQ(kern::PoolStats().live_blocks, live_before);
  }
}

TEST_F(ConnectionLifeTest, FlushReleasesHeldDataThenPassesLaterDataUnparsed) {
  Hooks().recognize = HoldElements;
  Load();
  const auto id = Open();
  // Cut into "text " and "<held". The first block passes, and the second is held because its
  // element has not ended.
  harness().Receive(id, "text <held", {5});
  EXPECT_EQ(harness().Released(id), "text ");
  // The answer is pending even though the flush completes within the call, as the next check
  // shows.
  EXPECT_EQ(harness().FlushReceiveQueue(id), coredriver::kPending);
  EXPECT_EQ(harness().FlushesCompleted(id), 1u);
  EXPECT_EQ(harness().Released(id), "text <held");
  harness().Receive(id, "<more", {});  // would be held while filtering
  EXPECT_EQ(harness().Released(id), "text <held<more");
  EXPECT_EQ(Counters().PacketsHeld, 0u);
  // A flush ends the filtering but not the connection, which stays counted and is not
  // disconnected.
  EXPECT_EQ(Counters().OpenConnections, 1u);
  EXPECT_FALSE(harness().DisconnectCompleted(id));
}

TEST_F(ConnectionLifeTest, DisconnectFlushesFreesAndContinues) {
  Hooks().recognize = HoldElements;
  Load();
  const auto live_before = kern::PoolStats().live_blocks;
  const auto id = Open();
  harness().Receive(id, "a<b", {1});
  EXPECT_EQ(harness().Released(id), "a");
  // Disconnect alone releases the held data and frees the HttpScb; Close is not needed for the
  // counters and the pool to return to their start.
  EXPECT_EQ(harness().Disconnect(id), coredriver::kPending);
  EXPECT_TRUE(harness().DisconnectCompleted(id));
  EXPECT_EQ(harness().Released(id), "a<b");
  EXPECT_EQ(harness().LentBlocks(id), 0u);
  EXPECT_EQ(Counters().OpenConnections, 0u);
  EXPECT_EQ(kern::PoolStats().live_blocks, live_before);
  // The context slot was nulled: later calls find no HttpScb.
  EXPECT_EQ(harness().Disconnect(id), coredriver::kStatusSuccess);
  EXPECT_EQ(harness().FlushReceiveQueue(id), coredriver::kStatusSuccess);
  EXPECT_EQ(harness().StrayReturns(), 0u);
}

TEST_F(ConnectionLifeTest, SuspendedConnectionDefersDisconnectAndFlushButNotClose) {
  Hooks().recognize = SuspendAtAsk;
  Load();
  const auto live_before = kern::PoolStats().live_blocks;
  const auto id = Open();
  // The two blocks "ASK" and " me" are both held while the connection waits, hence the PacketsHeld
  // of 2 below.
  harness().Receive(id, "ASK me", {3});
  EXPECT_EQ(harness().Released(id), "");
  // Both requests are accepted as pending, but neither completes while the connection is
  // suspended.
  EXPECT_EQ(harness().FlushReceiveQueue(id), coredriver::kPending);
  EXPECT_EQ(harness().Disconnect(id), coredriver::kPending);
  EXPECT_EQ(harness().FlushesCompleted(id), 0u);
  EXPECT_FALSE(harness().DisconnectCompleted(id));
  EXPECT_EQ(Counters().PacketsHeld, 2u);

  // Close does not wait for the suspended connection to resume: it releases the held data,
  // completes the waiting flush and disconnect, and frees the HttpScb.
  EXPECT_EQ(harness().Close(id), coredriver::kStatusSuccess);
  EXPECT_EQ(harness().FlushesCompleted(id), 1u);
  EXPECT_TRUE(harness().DisconnectCompleted(id));
  EXPECT_EQ(harness().Released(id), "ASK me");
  EXPECT_EQ(Counters().PacketsHeld, 0u);
  EXPECT_EQ(Counters().OpenConnections, 0u);
  EXPECT_EQ(kern::PoolStats().live_blocks, live_before);
  EXPECT_EQ(harness().FlushSendQueue(id), coredriver::kStatusSuccess);
}

}  // namespace
}  // namespace kestrel::pagesift::test
