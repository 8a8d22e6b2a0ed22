// The request path: which requests are read, and the URL rebuilt from the
// request line and the Host header.
#include "pagesift/driver_state.h"
#include "pagesift/parser_hooks.h"
#include "pagesift/request_path.h"
#include "pagesift/tests/pagesift_fixture.h"

namespace kestrel::pagesift::test {
namespace {

// A connection's URL buffer as FilterConnectCompleted leaves it.
HttpScb ScbWithHost(const std::string& host_and_path) {
  // The record starts zeroed, and those zeros end the string, since neither memcpy writes a
  // terminator. The name must therefore be shorter than the host buffer; nothing here checks that.
  HttpScb scb{};
  std::memcpy(scb.url, "http://", kUrlPrefixLength);
  std::memcpy(scb.host(), host_and_path.data(), host_and_path.size());
  return scb;
}

// 301 bytes with the slash, more than the host buffer holds even after the shortest host name.
const std::string kLongPath = "/" + std::string(300, 'p');

TEST(RequestPathTest, UrlIsRebuiltFromTheRequestLineAndHost) {
  struct Case {
    const char* name;
    std::string before;   // host buffer from connect time or an earlier request
    std::string request;
    std::string url;
  };
  // The one-byte host, the slash and these 251 letters make 253 bytes, so the euro sign would take
  // places 253 to 255 of the host buffer. Its last byte no longer fits before the terminator, and
  // all three bytes are dropped.
  const std::string h251(251, 'h');  // the sequence after it crosses the limit
  const std::string euro = "\xE2\x82\xAC";
  // An absolute target is taken as written, its Host header ignored. The cut lengths differ by
  // what shares the buffer: a long path loses one place to the host "h" and one to the terminator,
  // hence kHostSize - 2; a long host leaves no room for its path at all; a long absolute target is
  // bounded by kUrlSize, with its own prefix counted.
  const Case cases[] = {
      {"absolute target", "10.0.0.1", "GET http://proxy.example:81/a?b HTTP/1.0\r\nHost: other\r\n\r\n",
       "http://proxy.example:81/a?b"},
      {"absolute target any case", "x", "GET HTTP://Big.Example/ HTTP/1.0\r\n\r\n", "HTTP://Big.Example/"},
      {"host with port", "10.0.0.1", "GET /path HTTP/1.1\r\nHost: host:8080\r\n\r\n", "http://host:8080/path"},
      {"host header any case", "10.0.0.1", "HEAD /x HTTP/1.1\r\nhOsT: h.example\r\n\r\n", "http://h.example/x"},
      {"tab after method", "10.0.0.1", "POST\t \t/form HTTP/1.1\r\nHost: f\n\n", "http://f/form"},
      {"missing host keeps the connect name", "10.0.0.1", "GET /p HTTP/1.1\r\nAccept: */*\r\n\r\n",
       "http://10.0.0.1/p"},
      {"earlier path replaced", "site.example/old/long/path", "GET /new HTTP/1.1\r\n\r\n",
       "http://site.example/new"},
      {"host header only at a line start", "real.example",
       "GET /q?Host:%20x HTTP/1.1\r\nX-Forwarded-Host: fake\r\nUser-Agent: Host: fake\r\n\r\n",
       "http://real.example/q?Host:%20x"},
      {"over-long path cut at the host buffer", "h", "GET " + kLongPath + " HTTP/1.1\r\n\r\n",
       "http://h" + kLongPath.substr(0, kHostSize - 2)},
      {"over-long host cut", "h", "GET /p HTTP/1.1\r\nHost: " + std::string(300, 'n') + "\r\n\r\n",
       "http://" + std::string(kHostSize - 1, 'n')},
      {"over-long absolute target cut", "h", "GET http://" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n",
       "http://" + std::string(kUrlSize - 1 - kUrlPrefixLength, 'a')},
      {"cut keeps UTF-8 whole", "x", "GET /" + h251 + euro + " HTTP/1.1\r\nHost: h\r\n\r\n", "http://h/" + h251},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpScb scb = ScbWithHost(c.before);
    RebuildUrl(&scb, c.request);
    EXPECT_EQ(std::string(scb.url), c.url);
    // The last byte must stay zero even when the URL was cut, or reading it as a C string would
    // run past the buffer.
    EXPECT_EQ(scb.url[kUrlSize - 1], '\0');
  }
}

TEST(RequestPathTest, OnlyGetHeadAndPostInExactCaseAreRead) {
  // The method must be a whole word, so GETS is refused. A version is not required: the six bytes
  // "HEAD /" are read, while the five bytes "GET /" are not.
  const std::pair<std::string, bool> cases[] = {
      {"GET / HTTP/1.0", true},  {"HEAD /", true},     {"POST /x", true},       {"get / HTTP/1.0", false},
      {"Get / HTTP/1.0", false}, {"PUT /x HTTP/1.0", false}, {"GET /", false},  {"GET", false},
      {"OPTIONS * HTTP/1.1", false}, {"GETS / HTTP/1.0", false},
  };
  for (const auto& [request, read] : cases) EXPECT_EQ(IsFilteredRequest(request), read) << request;
}

TEST(RequestPathTest, CutLengthNeverEndsInsideASequence) {
  // The literal is split before the c because c is a hex digit and would otherwise be taken into
  // the \xA9 escape.
  const std::string text = "ab\xC3\xA9" "c\xF0\x9F\x98\x80";  // a b é c 😀
  // The two-byte letter lies at 2 and 3, the four-byte one at 5 to 8. Limit 3 falls inside the
  // first and goes back to 2; limits 6 and 8 fall inside the second and go back to 5. A limit of
  // 20 is past the end and gives the full length, 9.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 5},
                                                       {6, 5}, {8, 5}, {9, 9}, {20, 9}};
  for (const auto& [limit, cut] : cases) EXPECT_EQ(CutLength(text, limit), cut) << limit;
}

// Through FilterSend: a request that is read changes the URL, one that is
// not leaves it; both are sent as they stand.
TEST_F(PagesiftTest, SendRebuildsTheUrlOfReadRequestsOnly) {
  UseParser(Hooks());
  Load();
  // The name must be known before Open, because the URL already holds it once the connection is
  // made, before any request is sent.
  harness().SetHostName("10.0.0.9", "named.example");
  const auto id = Open(80, "10.0.0.9");
  HttpScb* scb = Driver().list_tail;
  ASSERT_NE(scb, nullptr);
  EXPECT_STREQ(scb->url, "http://named.example");
  EXPECT_EQ(harness().Send(id, "get /lower HTTP/1.1\r\nHost: a\r\n\r\n"), coredriver::kSendAsIs);
  EXPECT_STREQ(scb->url, "http://named.example");
  EXPECT_EQ(harness().Send(id, "GET /one HTTP/1.1\r\nHost: b.example\r\n\r\n"), coredriver::kSendAsIs);
  EXPECT_STREQ(scb->url, "http://b.example/one");
  // With no Host header the host of the previous request stays, not the name from connect time,
  // and only the path /one is replaced.
  EXPECT_EQ(harness().Send(id, "POST /two HTTP/1.1\r\n\r\n"), coredriver::kSendAsIs);
  EXPECT_STREQ(scb->url, "http://b.example/two");
  harness().Close(id);
}

}  // namespace
}  // namespace kestrel::pagesift::test
