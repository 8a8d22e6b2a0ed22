// The control codes of device type 0x8501, through the core's device router,
// and the routing of the alert answers.
#include <thread>

#include "device/device_name.h"
#include "device/device_server.h"
#include "driverchannel/driver_channel.h"
#include "pagesift/driver_state.h"
#include "pagesift/filter_slots.h"
#include "pagesift/tests/pagesift_fixture.h"

namespace kestrel::pagesift::test {
namespace {

using DeviceControlTest = PagesiftTest;

// Zeros inside the text are kept, so "shop.test\0junk" goes in with all 14 bytes.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A buffer one byte short gets nothing at all, no partial answer, yet the request still succeeds.
// A larger one reports only the size of the answer.
TEST_F(DeviceControlTest, VersionAndStatisticsNeedTheirWholeSize) {
  Load();
  struct Case {
    std::uint32_t code;
    std::uint32_t output_size;
    std::uint32_t returned;
  };
  const Case cases[] = {
      {driver::kCodeHttpVersion, 8, 8},         {driver::kCodeHttpVersion, 7, 0},
      {driver::kCodeHttpVersion, 64, 8},        {driver::kCodeHttpStatistics, 60, 60},
      {driver::kCodeHttpStatistics, 59, 0},     {driver::kCodeHttpStatistics, 64, 60},
  };
  // One packet of three bytes on a connection left open, which gives the statistics below known
  // values.
  harness().Receive(Open(), "abc", {});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.code << " into " << std::dec << c.output_size);
    const DeviceAnswer a = harness().Control(c.code, {}, c.output_size);
    EXPECT_TRUE(a.success);
    EXPECT_EQ(a.returned, c.returned);
    if (c.returned == 0) {
      EXPECT_EQ(a.output, std::vector<std::uint8_t>(c.output_size, 0));
    }
  }
  const DeviceAnswer version = harness().Control(driver::kCodeHttpVersion, {}, 8);
  // Seven characters and the closing zero make the 8 bytes. The explicit length keeps that zero in
  // the expected string.
  EXPECT_EQ(std::string(version.output.begin(), version.output.end()), std::string("3.22.11\0", 8));
  const DeviceAnswer stats = harness().Control(driver::kCodeHttpStatistics, {}, 60);
  // 15 words of 4 bytes are the 60 bytes of the answer.
  std::uint32_t words[15];
  std::memcpy(words, stats.output.data(), sizeof(words));
  EXPECT_EQ(words[0], 1u);  // TotalPackets
  EXPECT_EQ(words[1], 3u);  // TotalBytes
  EXPECT_EQ(words[8], 1u);  // OpenConnections
}

std::vector<std::string> g_rule_hosts;
// Records the host as the driver passed it, and gives rule 2 only to exactly "shop.test", so a
// host cut in the wrong place also gets the wrong rule.
std::uint32_t RuleOf(const char* host) {
  g_rule_hosts.emplace_back(host);
  return std::string(host) == "shop.test" ? 2 : 1;
}

// Each thread counts in its own stripe: the statistics are the sums, a
// gauge raised on one thread and lowered on another comes out right, and
// the reset clears every stripe but the gauges.
TEST_F(DeviceControlTest, CountersAddUpAcrossThreads) {
  Load();
  // The later checks compare with these values, so counts left from before do not matter.
  const HttpCounters start = Counters();
  // Joins each thread before the next one starts, so the test is about adding up the stripes and
  // not about threads counting at once.
  const auto on_new_thread = [](auto work) { std::thread(work).join(); };
  for (int i = 0; i < 4; ++i) {
    on_new_thread([] {
      CountAdd(&HttpCounters::ImagesBlocked, 3);
      CountAdd(&HttpCounters::OpenConnections, 1);
      CountAdd(&HttpCounters::PacketsHeld, 2);
    });
    on_new_thread([] {
      CountAdd(&HttpCounters::LinksBlocked, 1);
      // The counters are unsigned, so -1 is added as 0xFFFFFFFF and the sum wraps around to one
      // less. The raise and this lowering come from different threads and cancel only in the
      // total.
      CountAdd(&HttpCounters::OpenConnections, static_cast<std::uint32_t>(-1));
    });
  }
  HttpCounters counters = Counters();
  // Four rounds of 3, 1 and 2 give 12 images, 4 links and 8 held packets, while the open
  // connections cancel out.
  EXPECT_EQ(counters.ImagesBlocked - start.ImagesBlocked, 12u);
  EXPECT_EQ(counters.LinksBlocked - start.LinksBlocked, 4u);
  EXPECT_EQ(counters.OpenConnections, start.OpenConnections);
  EXPECT_EQ(counters.PacketsHeld - start.PacketsHeld, 8u);

  EXPECT_TRUE(harness().Control(driver::kCodeHttpResetStatistics).success);
  counters = Counters();
  EXPECT_EQ(counters.ImagesBlocked, 0u);
  EXPECT_EQ(counters.LinksBlocked, 0u);
  // Gauges describe what is open or held at the moment, so the reset must leave them alone.
  EXPECT_EQ(counters.OpenConnections, start.OpenConnections);
  EXPECT_EQ(counters.PacketsHeld - start.PacketsHeld, 8u);
  // Takes back all 8 from yet another thread. Had the reset cleared the gauge, the total would now
  // wrap below its start.
  on_new_thread([] { CountAdd(&HttpCounters::PacketsHeld, static_cast<std::uint32_t>(-8)); });
  EXPECT_EQ(Counters().PacketsHeld, start.PacketsHeld);
}

// The host ends at a zero, a "/", a ":" or the end of the input, whichever comes first.
TEST_F(DeviceControlTest, CookieRuleReadsTheHostUpToItsEnd) {
  struct Case {
    std::string input;
    const char* host;
    std::uint32_t rule;
  };
  const Case cases[] = {
      {std::string("shop.test\0junk", 14), "shop.test", 2},
      {"shop.test/cart", "shop.test", 2},
      {"shop.test:8080", "shop.test", 2},
      {"shop.test", "shop.test", 2},  // no terminator: the input length ends it
      {"www.shop.test/", "www.shop.test", 1},
  };
  Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // The cookie_rule_of hook is not set yet, so the request must still answer, with a rule of
    // zero.
    EXPECT_EQ(harness().Control(driver::kCodeHttpCookieRule, Bytes(c.input), 4).output,
              std::vector<std::uint8_t>(4, 0));  // no site lookup yet: no rule
  }
  Hooks().cookie_rule_of = RuleOf;
  g_rule_hosts.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const DeviceAnswer a = harness().Control(driver::kCodeHttpCookieRule, Bytes(c.input), 4);
    EXPECT_TRUE(a.success);
    // The rule is written to the output although the returned count stays 0, so a caller cannot
    // tell from the count whether there is an answer.
    EXPECT_EQ(a.returned, 0u);
    std::uint32_t rule = 0;
    std::memcpy(&rule, a.output.data(), sizeof(rule));
    EXPECT_EQ(rule, c.rule);
    // Guards the next line, as back() on an empty vector is undefined.
    ASSERT_FALSE(g_rule_hosts.empty());
    EXPECT_EQ(g_rule_hosts.back(), c.host);
  }
}

// The reload codes have nothing to return, and the two codes given as plain numbers are answered
// the same way: success, no bytes and an untouched output.
TEST_F(DeviceControlTest, CodesWithoutAnswersSucceedEmpty) {
  Load();
  const std::uint32_t codes[] = {driver::kCodeHttpReloadSettingsFirst, driver::kCodeHttpReloadSettings,
                                 driver::kCodeHttpReloadBlockLists,    driver::kCodeHttpReloadBlockListsSecond,
                                 driver::kCodeHttpReloadPorts,         driver::kCodeHttpReloadAll,
                                 0x8501202B,                           0x85012FFF};
  for (const std::uint32_t code : codes) {
    SCOPED_TRACE(::testing::Message() << std::hex << code);
    const DeviceAnswer a = harness().Control(code, {}, 16);
    EXPECT_TRUE(a.success);
    EXPECT_EQ(a.returned, 0u);
    EXPECT_EQ(a.output, std::vector<std::uint8_t>(16, 0));
  }
}

// Sends the version request through a real device server and the client channel, where the other
// tests hand their codes straight to the harness.
TEST_F(DeviceControlTest, VersionArrivesThroughTheControlDevice) {
  Load();
  device::DeviceServer server(harness().router());
  // The server has to be listening before DriverRequest, which reaches it under the same device
  // name.
  ASSERT_EQ(server.Start(device::DeviceSocketPath(driver::kDeviceName)), err::kSuccess);
  char output[8] = {};
  std::uint32_t returned = 0;
  EXPECT_TRUE(driver::DriverRequest(driver::kCodeHttpVersion, nullptr, 0, output, sizeof(output), &returned));
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(std::string(output, sizeof(output)), std::string("3.22.11\0", 8));
  driver::DriverClose();
  server.Stop();
}

// Slot 14 hands each answer to the assistant queue by its alert code.
std::vector<std::pair<std::string, std::uint32_t>> g_answers;
// The connection that opened last, kept by KeepScb. The answer functions check that they get this
// same one back.
HttpScb* g_scb = nullptr;
void KeepScb(HttpScb* scb) { g_scb = scb; }
void AnswerCookie(std::uint32_t answer, HttpScb* scb) {
  g_answers.emplace_back("cookie", answer);
  EXPECT_EQ(scb, g_scb);
}
void AnswerContent(std::uint32_t answer, HttpScb* scb) {
  g_answers.emplace_back("content", answer);
  EXPECT_EQ(scb, g_scb);
}

// The alerts carry the connection as their requester, and each answer must come back with it to
// the function for its alert code.
TEST_F(DeviceControlTest, AlertAnswersReachTheAssistantQueueByCode) {
  Hooks().apply_site = KeepScb;
  Hooks().answer_cookie = AnswerCookie;
  Hooks().answer_content = AnswerContent;
  // These globals outlive a test, so what an earlier one left is removed first.
  g_answers.clear();
  g_scb = nullptr;
  Load();
  Open();
  ASSERT_NE(g_scb, nullptr);
  const char record[4] = {};
  // The third code, 10011, belongs to neither kind of answer handled here.
  const std::uint32_t codes[] = {kCookieAlert, kContentAlert, 10011};
  for (const std::uint32_t code : codes)
    Driver().services->raise_alert(0x8501, 0x80000003, code, 0, 0, 0, g_scb, sizeof(record), record);
  ASSERT_EQ(harness().Alerts().size(), 3u);
  // The answers are 1, 2 and 3 in the order of the alerts, so each value shows which alert it came
  // from. The 3 must reach neither function.
  for (std::size_t i = 0; i < 3; ++i) harness().AnswerAlert(i, static_cast<std::uint32_t>(i + 1));
  EXPECT_EQ(g_answers, (std::vector<std::pair<std::string, std::uint32_t>>{{"cookie", 1}, {"content", 2}}));
}

}  // namespace
}  // namespace kestrel::pagesift::test
