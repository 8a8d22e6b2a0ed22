// The header privacy filters: what each operation changes in the request,
// what it logs and counts, and how the request path chooses them.
#include <optional>

#include "pagesift/header_filters.h"
#include "pagesift/tests/privacy_fixture.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift::test {
namespace {

using Operation = void (*)(std::uint8_t* data, std::uint32_t length, HttpScb* scb);
using Counter = std::uint32_t HttpCounters::*;

// The host in this URL decides which Referer values count as the site's own, and the whole URL
// stands at the end of an expected log line.
constexpr const char* kUrl = "http://www.host.test/page/index.html";
// The text is 24 bytes long, and the expected values below rest on that: a 40-byte value is
// overwritten with it and 16 spaces, a 27-byte one with it and 3 spaces, and an 11-byte one with
// its first 11 bytes, "Field block".
constexpr const char* kReply = "Field blocked by Kestrel";

// Builds a zeroed control block with just what the operations need. All four replies are filled in
// whatever the flags say, so a case without a reply flag also shows that a reply text alone does
// not stop the scrambling.
HttpScb ScbFor(std::uint32_t site_flags) {
  HttpScb scb{};
  std::strcpy(scb.url, kUrl);
  scb.site_flags = site_flags;
  scb.cookie_reply = scb.referer_reply = scb.agent_reply = scb.from_reply = kReply;
  return scb;
}

// "#" in an expected request stands for any scrambled capital.
void ExpectRequest(const std::string& got, const std::string& want) {
  // The filters work in place, so a changed length is an error in itself. Stopping here also keeps
  // the loop below from indexing past the end of the shorter string.
  ASSERT_EQ(got.size(), want.size()) << got;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // The mark cannot stand for itself, so a request used in these tests must not contain a "#" of
    // its own.
    if (want[i] == '#')
      EXPECT_TRUE(got[i] >= 'A' && got[i] <= 'Z') << "byte " << i << " of " << got;
    else
      EXPECT_EQ(got[i], want[i]) << "byte " << i << " of " << got;
  }
}

// The count is the length of the value that was blocked, since scrambling replaces it byte for
// byte: "a=1" becomes three capitals.
std::string Scrambled(std::size_t n) { return std::string(n, '#'); }

// A counter expected to move, named by a pointer to member so that a table row can choose it and
// the check can read it from any snapshot of the counters.
struct CountChange {
  Counter counter;
  std::uint32_t by;
};

class HeaderFiltersTest : public PrivacyTest {};

// Calls each operation directly on a buffer, without the request path, so the choice of operation
// is the table's and not that of the settings.
TEST_F(HeaderFiltersTest, OperationsChangeLogAndCount) {
  const std::string blocked = "Заблок. ";
  const std::string permitted = "Допущен ";
  // The two endings are not split by blocked and permitted alone. All permitted headers and the
  // blocked Referer use this one, while a blocked Cookie, User-Agent or From uses the one below.
  const std::string to = std::string(" отпр.на ") + kUrl;
  const std::string for_ = std::string(" отпр.для ") + kUrl;
  const std::string foreign = "http://elsewhere.test/aaaaaaaaaaaaaaaaaa";  // 40 bytes
  struct Case {
    const char* name;
    Operation operation;
    // Within a blocking operation the reply flag picks the form of the change: with it the value
    // becomes the reply text, without it the value is scrambled. One case sets the reply flag
    // without the block flag and still gets the reply.
    std::uint32_t flags;
    std::string request;
    std::string want;  // "#": a scrambled capital
    // In the order of logging, which for several Cookie headers is their order in the request.
    std::vector<EventText> events;
    std::vector<CountChange> counts;
  };
  // A scrambled header also gets "W" as the first letter of its name, so Referer turns into
  // Weferer, while a header given a reply keeps its name. Names are matched with their case, as
  // the last row shows with "cookie:". The Cookie operation goes through all matching headers, but
  // the Referer one stops at the first, even if that one is left alone.
  const Case cases[] = {
      {"same-site Referer is left alone and not logged", BlockReferer, kSiteBlockReferer,
       "GET / HTTP/1.1\r\nReferer: http://www.host.test/other\r\n\r\n",
       "GET / HTTP/1.1\r\nReferer: http://www.host.test/other\r\n\r\n", {}, {}},
      {"foreign Referer is scrambled", BlockReferer, kSiteBlockReferer,
       "GET / HTTP/1.1\r\nReferer: http://ads.other.test/x\r\n\r\n",
       "GET / HTTP/1.1\r\nWeferer: " + Scrambled(23) + "\r\n\r\n",
       {HeaderEvent(true, blocked + "Referer: http://ads.other.test/x" + to)},
       {{&HttpCounters::ReferBlocked, 1}}},
      {"a host that only begins like ours is foreign", BlockReferer, kSiteBlockReferer,
       "Referer: http://www.host.test.evil/\n", "Weferer: " + Scrambled(26) + "\n",
       {HeaderEvent(true, blocked + "Referer: http://www.host.test.evil/" + to)},
       {{&HttpCounters::ReferBlocked, 1}}},
      {"Referer reply text padded with spaces", BlockReferer, kSiteBlockReferer | kSiteReplyReferer,
       "Referer: " + foreign + "\r\n", "Referer: " + std::string(kReply) + std::string(16, ' ') + "\r\n",
       {HeaderEvent(true, blocked + "Referer: " + foreign + to)}, {{&HttpCounters::ReferBlocked, 1}}},
      {"reply text longer than the value is cut", BlockReferer, kSiteReplyReferer, "Referer: http://x.t/\r\n",
       "Referer: Field block\r\n", {HeaderEvent(true, blocked + "Referer: http://x.t/" + to)},
       {{&HttpCounters::ReferBlocked, 1}}},
      {"only the first Referer is looked at", BlockReferer, kSiteBlockReferer,
       "Referer: http://www.host.test/\r\nReferer: http://other.test/\r\n",
       "Referer: http://www.host.test/\r\nReferer: http://other.test/\r\n", {}, {}},
      {"foreign Referer is logged as permitted", LogReferer, 0, "Referer: http://other.test/p\r\n",
       "Referer: http://other.test/p\r\n", {HeaderEvent(false, permitted + "Referer: http://other.test/p" + to)},
       {{&HttpCounters::ReferPermitted, 1}}},
      {"every Cookie header is blocked", BlockCookie, kSiteBlockCookies,
       "GET / HTTP/1.1\r\nCookie: a=1\r\nX: y\r\nCookie: bb=22\r\n\r\n",
       "GET / HTTP/1.1\r\nWookie: " + Scrambled(3) + "\r\nX: y\r\nWookie: " + Scrambled(5) + "\r\n\r\n",
       {HeaderEvent(true, blocked + "Cookie: a=1" + for_), HeaderEvent(true, blocked + "Cookie: bb=22" + for_)},
       {{&HttpCounters::CookiesBlocked, 2}}},
      {"cookie reply text", BlockCookie, kSiteBlockCookies | kSiteReplyCookies,
       "Cookie: session=0123456789abcdefghi\r\n", "Cookie: " + std::string(kReply) + "   \r\n",
       {HeaderEvent(true, blocked + "Cookie: session=0123456789abcdefghi" + for_)},
       {{&HttpCounters::CookiesBlocked, 1}}},
      {"cookies logged as permitted", LogCookie, 0, "Cookie: a=1\r\n", "Cookie: a=1\r\n",
       {HeaderEvent(false, permitted + "Cookie: a=1" + to)}, {{&HttpCounters::CookiesPermitted, 1}}},
      {"a header that ends with the buffer", BlockAgent, kSiteBlockAgent, "GET / HTTP/1.0\r\nUser-Agent: Browser/1.0",
       "GET / HTTP/1.0\r\nWser-Agent: " + Scrambled(11),
       {HeaderEvent(true, blocked + "User-Agent: Browser/1.0" + for_)}, {{&HttpCounters::AgentBlocked, 1}}},
      {"User-Agent logged", LogAgent, 0, "User-Agent: B/2\r\n", "User-Agent: B/2\r\n",
       {HeaderEvent(false, permitted + "User-Agent: B/2" + to)}, {{&HttpCounters::AgentPermitted, 1}}},
      {"From with its reply", BlockFrom, kSiteBlockFrom | kSiteReplyFrom,
       "From: someone.with.a.long.address@example.test\r\n",
       "From: " + std::string(kReply) + std::string(16, ' ') + "\r\n",
       {HeaderEvent(true, blocked + "From: someone.with.a.long.address@example.test" + for_)},
       {{&HttpCounters::FromBlocked, 1}}},
      {"From logged", LogFrom, 0, "From: me@example.test\n", "From: me@example.test\n",
       {HeaderEvent(false, permitted + "From: me@example.test" + to)}, {{&HttpCounters::FromPermitted, 1}}},
      {"no such header", BlockCookie, kSiteBlockCookies, "GET / HTTP/1.1\r\ncookie: lower=case\r\n\r\n",
       "GET / HTTP/1.1\r\ncookie: lower=case\r\n\r\n", {}, {}},
  };
  // Loaded once for the whole table, so counters and events add up from row to row. That is why
  // each row takes its own starting point before it calls the operation.
  Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpCounters before = Counters();
    const std::size_t first_event = EventCount();
    HttpScb scb = ScbFor(c.flags);
    // A fresh copy, because the operation writes into the buffer and the table row is const.
    std::string data = c.request;
    // The length leaves out the string's terminator. One row has a header that runs right up to
    // this length with no line break after it, so the end of the buffer must end the value too.
    c.operation(reinterpret_cast<std::uint8_t*>(data.data()), static_cast<std::uint32_t>(data.size()), &scb);
    ExpectRequest(data, c.want);
    EXPECT_EQ(EventTexts(first_event), c.events);
    const HttpCounters after = Counters();
    std::uint32_t changed = 0;
    for (const CountChange& change : c.counts) {
      EXPECT_EQ(after.*change.counter - before.*change.counter, change.by);
      changed += change.by;
    }
    // Views the counters as a plain array of 32-bit numbers, which requires HttpCounters to
    // consist of exactly kCounterCount such fields. The differences are summed, so an increment
    // outside the row's list makes the total larger than expected.
    const auto* a = reinterpret_cast<const std::uint32_t*>(&after);
    const auto* b = reinterpret_cast<const std::uint32_t*>(&before);
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < kCounterCount; ++i) total += a[i] - b[i];
    EXPECT_EQ(total, changed) << "another counter moved";
  }
}

// The log line keeps 199 bytes at most and never ends inside a character.
TEST_F(HeaderFiltersTest, LogLineIsCutAtWholeCharacters) {
  struct Case {
    // Counted in bytes, as is the kept length below. With 175 value bytes, 15 + 8 + 175 makes 198
    // and the space after the value is the 199th byte, so the full limit is used. With 300 the cut
    // falls inside the value.
    std::size_t value_length;
    std::size_t kept;
  };
  // "Допущен " is 15 bytes, "Cookie: " 8; with 174 value bytes the 199th
  // byte would be the first half of the "о" of " отпр.на ".
  const Case cases[] = {{174, 198}, {175, 199}, {300, 199}};
  Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value_length);
    const std::string value(c.value_length, 'v');
    std::string data = "Cookie: " + value + "\r\n";
    HttpScb scb = ScbFor(0);
    const std::size_t first_event = EventCount();
    LogCookie(reinterpret_cast<std::uint8_t*>(data.data()), static_cast<std::uint32_t>(data.size()), &scb);
    // The line as it would read without a limit. The cut below counts bytes, so the kept length
    // has to fall on a character boundary for the expected text to be valid.
    const std::string full = "Допущен Cookie: " + value + " отпр.на " + kUrl;
    const auto events = EventTexts(first_event);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].texts, std::vector<std::string>{full.substr(0, c.kept)});
  }
}

// The request path as configured in the registry.
TEST_F(HeaderFiltersTest, RequestPathFollowsTheSettings) {
  // Holds each of the four filtered headers once, with a foreign Referer. The value lengths are
  // 18, 3, 9 and 4 bytes, and the expected requests below keep them.
  const std::string request =
      "GET /page HTTP/1.1\r\nHost: www.host.test\r\nReferer: http://other.test/\r\nUser-Agent: B/1\r\n"
      "From: me@x.test\r\nCookie: id=7\r\n\r\n";
  struct Case {
    const char* name;
    // Writes the settings for one row. It runs after the restart and before the load, so the load
    // is what brings the values into effect. The lambdas capture nothing, which lets them convert
    // to this plain function pointer.
    void (*configure)();
    std::string sent;
    std::vector<CountChange> counts;
  };
  const std::string all_scrambled =
      "GET /page HTTP/1.1\r\nHost: www.host.test\r\nWeferer: " + Scrambled(18) + "\r\nWser-Agent: " + Scrambled(3) +
      "\r\nWrom: " + Scrambled(9) + "\r\nWookie: " + Scrambled(4) + "\r\n\r\n";
  const Case cases[] = {
      {"privacy off: nothing looked at, cookies never asked about", [] { CookieAssistant(true); }, request, {}},
      {"defaults block by scrambling",
       [] { Privacy(true); },
       all_scrambled,
       {{&HttpCounters::ReferBlocked, 1}, {&HttpCounters::AgentBlocked, 1}, {&HttpCounters::FromBlocked, 1},
        {&HttpCounters::CookiesBlocked, 1}}},
      {"a site that permits cookies while the defaults block them",
       [] {
         Privacy(true);
         SiteValue("host.test", "CookieAction", 2);
       },
       "GET /page HTTP/1.1\r\nHost: www.host.test\r\nWeferer: " + Scrambled(18) + "\r\nWser-Agent: " + Scrambled(3) +
           "\r\nWrom: " + Scrambled(9) + "\r\nCookie: id=7\r\n\r\n",
       {{&HttpCounters::ReferBlocked, 1}, {&HttpCounters::AgentBlocked, 1}, {&HttpCounters::FromBlocked, 1},
        {&HttpCounters::CookiesPermitted, 1}}},
      {"defaults permit and log everything",
       [] {
         Privacy(true);
         // Action 2 lets a header through unchanged but still logs and counts it as permitted,
         // unlike the first row, where privacy is off and nothing is recorded.
         for (const char* name : {"CookieAction", "ReferAction", "AgentAction", "FromAction"})
           SetNumber("HTTPConfig\\Sites\\(Defaults)", name, 2);
       },
       request,
       {{&HttpCounters::ReferPermitted, 1}, {&HttpCounters::AgentPermitted, 1}, {&HttpCounters::FromPermitted, 1},
        {&HttpCounters::CookiesPermitted, 1}}},
      {"cookie replaced by the defaults' reply",
       [] {
         Privacy(true);
         // Action 0 together with a reply text replaces the value. "no" is padded to the four
         // bytes of "id=7", and the three headers without settings here are still scrambled.
         SetNumber("HTTPConfig\\Sites\\(Defaults)", "CookieAction", 0);
         SetText("HTTPConfig\\Sites\\(Defaults)", "CookieReply", "no");
       },
       "GET /page HTTP/1.1\r\nHost: www.host.test\r\nWeferer: " + Scrambled(18) + "\r\nWser-Agent: " + Scrambled(3) +
           "\r\nWrom: " + Scrambled(9) + "\r\nCookie: no  \r\n\r\n",
       {{&HttpCounters::ReferBlocked, 1}, {&HttpCounters::AgentBlocked, 1}, {&HttpCounters::FromBlocked, 1},
        {&HttpCounters::CookiesBlocked, 1}}},
      {"each header replaced by its own reply",
       [] {
         // Four different replies, so that a mix-up between headers would show. Each is padded to
         // its own value: "r-text" gets 12 spaces to fill 18 bytes, and "f@x" gets 6 to fill 9.
         Privacy(true);
         const char* key = "HTTPConfig\\Sites\\(Defaults)";
         for (const char* name : {"CookieAction", "ReferAction", "AgentAction", "FromAction"}) SetNumber(key, name, 0);
         SetText(key, "ReferReply", "r-text");
         SetText(key, "AgentReply", "a");
         SetText(key, "FromReply", "f@x");
         SetText(key, "CookieReply", "c");
       },
       "GET /page HTTP/1.1\r\nHost: www.host.test\r\nReferer: r-text" + std::string(12, ' ') + "\r\nUser-Agent: a  " +
           "\r\nFrom: f@x      \r\nCookie: c   \r\n\r\n",
       {{&HttpCounters::ReferBlocked, 1}, {&HttpCounters::AgentBlocked, 1}, {&HttpCounters::FromBlocked, 1},
        {&HttpCounters::CookiesBlocked, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh start: the counters and events further down are compared as absolute
    // numbers, not as differences from a snapshot.
    Restart();
    c.configure();
    Load();
    const auto id = Open();
    // The headers are rewritten without a change of length, so the send still goes on as it is and
    // one packet reaches the network.
    EXPECT_EQ(harness().Send(id, request), coredriver::kSendAsIs);
    const auto sent = harness().SentToNetwork(id);
    ASSERT_EQ(sent.size(), 1u);
    ExpectRequest(sent[0], c.sent);
    const HttpCounters counters = Counters();
    for (const CountChange& change : c.counts) EXPECT_EQ(counters.*change.counter, change.by);
    std::size_t header_events = 0;
    // The comparison adds one for each event with this id. Every expected change in the table is
    // by one, so the number of such events must equal the number of listed counters, and zero when
    // privacy is off.
    for (const EventText& e : EventTexts()) header_events += e.message_id == 1053;
    EXPECT_EQ(header_events, c.counts.size());
    // No row may raise an alert, including the first, which turns the cookie assistant on while
    // privacy is off.
    EXPECT_TRUE(harness().Alerts().empty());
    harness().Close(id);
  }
}

}  // namespace
}  // namespace kestrel::pagesift::test
