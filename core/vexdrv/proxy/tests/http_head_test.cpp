/*
 * Pins down how the proxy reads HTTP/1 heads and chunked bodies, using tables of literal input and
 * expected results. The head tests check where a head ends, which target, framing and rewritten
 * head are found in it, and which heads are refused. The chunked test feeds a body in pieces, as a
 * socket might deliver it, and checks that nothing after its end is consumed. Failure messages
 * carry the input, so a broken row can be told from its neighbours.
 */
#include "vexdrv/proxy/http_head.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrel::vexdrv::proxy {
namespace {

TEST(HeadSize, CountsTheBlankLineAndWaitsForIt) {
  EXPECT_EQ(HeadSize("GET / HTTP/1.1\r\nHost: a\r\n\r\nbody"), 27u);
  // Zero means the head is incomplete, which tells a caller to read more and ask again.
  EXPECT_EQ(HeadSize("GET / HTTP/1.1\r\nHost: a\r\n"), 0u);
  EXPECT_EQ(HeadSize(""), 0u);
}

TEST(ParseRequestHead, FindsTargetFramingAndOriginForm) {
  struct Case {
    std::string head;
    std::string host;
    std::uint16_t port;
    bool tunnel;
    BodyKind body;
    std::uint64_t length;
    // The head as it goes to the server, with an absolute target cut down to its path; left empty
    // in rows that do not check it.
    std::string upstream;
  };
  // Hosts are expected in lower case and without the brackets of an IPv6 literal, while the
  // rewritten head keeps the client's spelling of its fields. Without a port in the target or Host
  // the port is 80. A Content-Length of 0 counts as no body, so nobody waits for one.
  const Case cases[] = {
      {"GET http://Example.COM/a?b HTTP/1.1\r\nHost: x\r\n\r\n", "example.com", 80, false, BodyKind::kNone, 0,
       "GET /a?b HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"GET http://h:8080 HTTP/1.0\r\n\r\n", "h", 8080, false, BodyKind::kNone, 0, "GET / HTTP/1.0\r\n\r\n"},
      {"GET http://h?q HTTP/1.1\r\n\r\n", "h", 80, false, BodyKind::kNone, 0, "GET /?q HTTP/1.1\r\n\r\n"},
      {"GET /p HTTP/1.1\r\nHost: [::1]:81\r\n\r\n", "::1", 81, false, BodyKind::kNone, 0,
       "GET /p HTTP/1.1\r\nHost: [::1]:81\r\n\r\n"},
      {"POST http://h/ HTTP/1.1\r\nContent-Length: 12\r\n\r\n", "h", 80, false, BodyKind::kLength, 12,
       "POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n"},
      {"POST http://h/ HTTP/1.1\r\ncontent-length: 0\r\n\r\n", "h", 80, false, BodyKind::kNone, 0,
       "POST / HTTP/1.1\r\ncontent-length: 0\r\n\r\n"},
      // Chunked wins over a length.
      {"POST http://h/ HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n", "h", 80,
       false, BodyKind::kChunked, 5, ""},
      {"CONNECT h.example:443 HTTP/1.1\r\nHost: h.example:443\r\n\r\n", "h.example", 443, true, BodyKind::kNone,
       0, ""},
      // Field names and the scheme in any case.
      {"GET /p HTTP/1.1\r\nHOST: Mixed.Example:8081\r\n\r\n", "mixed.example", 8081, false, BodyKind::kNone, 0,
       "GET /p HTTP/1.1\r\nHOST: Mixed.Example:8081\r\n\r\n"},
      {"GET HtTp://h/x HTTP/1.1\r\n\r\n", "h", 80, false, BodyKind::kNone, 0, "GET /x HTTP/1.1\r\n\r\n"},
      {"POST http://h/ HTTP/1.1\r\nCONTENT-LENGTH: 7\r\n\r\n", "h", 80, false, BodyKind::kLength, 7,
       "POST / HTTP/1.1\r\nCONTENT-LENGTH: 7\r\n\r\n"},
      {"POST http://h/ HTTP/1.1\r\nTRANSFER-ENCODING: CHUNKED\r\n\r\n", "h", 80, false, BodyKind::kChunked, 0, ""},
  };
  for (const auto& c : cases) {
    const auto head = ParseRequestHead(c.head);
    ASSERT_TRUE(head.has_value()) << c.head;
    EXPECT_EQ(head->host, c.host) << c.head;
    EXPECT_EQ(head->port, c.port) << c.head;
    EXPECT_EQ(head->tunnel, c.tunnel) << c.head;
    EXPECT_EQ(head->body, c.body) << c.head;
    EXPECT_EQ(head->content_length, c.length) << c.head;
    // An empty expectation means the row leaves the rewritten head open, not that it must be
    // empty.
    if (!c.upstream.empty()) {
      EXPECT_EQ(head->upstream_head, c.upstream) << c.head;
    }
  }
  // CONNECT has no default port, so one without a port is refused. Ports must be whole numbers
  // from 1 to 65535, which rules out 0, 99999 and 8x. Two Content-Length fields that disagree
  // leave the end of the body undecided, so the head is refused rather than one of them picked.
  const std::string refused[] = {
      "CONNECT h.example HTTP/1.1\r\n\r\n",
      "GET /p HTTP/1.1\r\n\r\n",                    // no host at all
      "GET https://h/ HTTP/1.1\r\n\r\n",            // not ours to fetch
      "GET http://h:0/ HTTP/1.1\r\n\r\n",
      "GET http://h:99999/ HTTP/1.1\r\n\r\n",
      "GET http://h:8x/ HTTP/1.1\r\n\r\n",
      "GET http:///x HTTP/1.1\r\n\r\n",
      "GET http://h/ HTTP/2.0\r\n\r\n",
      "GET http://h/ SPDY\r\n\r\n",
      "G(T http://h/ HTTP/1.1\r\n\r\n",
      "GET  http://h/ HTTP/1.1\r\n\r\n",
      "GET http://h/ HTTP/1.1\r\nNoColon\r\n\r\n",
      "GET http://h/ HTTP/1.1\r\nX\xC3\xA9: v\r\n\r\n",  // a field name is ASCII
      "POST http://h/ HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
      "POST http://h/ HTTP/1.1\r\nContent-Length: -3\r\n\r\n",
      "\x16\x03\x01\x02\r\n\r\n",
  };
  for (const auto& head : refused) EXPECT_FALSE(ParseRequestHead(head).has_value()) << head;
}

// A redirected connection knows where it was headed: that stands in for a
// missing Host, and the server is told it.
TEST(ParseRequestHead, ADefaultAuthorityStandsInForAMissingHostOnly) {
  struct Case {
    std::string head;
    std::string host;
    std::uint16_t port;
    std::string upstream;
  };
  // An added Host field goes directly after the request line. The default is not mixed with what
  // the client sent: a Host without a port means port 80, not the default's 8080, and an absolute
  // target needs no Host added.
  const Case cases[] = {
      {"GET /p HTTP/1.0\r\n\r\n", "10.0.0.1", 8080, "GET /p HTTP/1.0\r\nHost: 10.0.0.1:8080\r\n\r\n"},
      {"GET /p HTTP/1.1\r\nAccept: */*\r\n\r\n", "10.0.0.1", 8080,
       "GET /p HTTP/1.1\r\nHost: 10.0.0.1:8080\r\nAccept: */*\r\n\r\n"},
      {"GET /p HTTP/1.1\r\nHost: Site.example\r\n\r\n", "site.example", 80,
       "GET /p HTTP/1.1\r\nHost: Site.example\r\n\r\n"},
      {"GET http://other.example/p HTTP/1.1\r\n\r\n", "other.example", 80, "GET /p HTTP/1.1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    const auto head = ParseRequestHead(c.head, "10.0.0.1:8080");
    ASSERT_TRUE(head.has_value()) << c.head;
    EXPECT_EQ(head->host, c.host) << c.head;
    EXPECT_EQ(head->port, c.port) << c.head;
    EXPECT_EQ(head->upstream_head, c.upstream) << c.head;
  }
  // An empty Host field is the client's own, and a bad one is not replaced.
  EXPECT_FALSE(ParseRequestHead("GET /p HTTP/1.1\r\nHost:\r\n\r\n", "10.0.0.1:8080").has_value());
  // 99999 is beyond the port range, and the valid default must not hide that.
  EXPECT_FALSE(ParseRequestHead("GET /p HTTP/1.1\r\nHost: h:99999\r\n\r\n", "10.0.0.1:8080").has_value());
}

// Fed in pieces of every size, the body ends exactly where its framing does.
TEST(ChunkedBody, EndsAtTheLastChunkAndItsTrailers) {
  struct Case {
    std::string body;
    bool ok;
  };
  // Chunk sizes are hexadecimal, so A announces ten bytes, and an extension after the semicolon is
  // skipped. The failing rows have a size that is no hex digit, data longer than its announced
  // size, and a size line ended by a bare line feed.
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", true},
      {"A;ext=1\r\n0123456789\r\n3\r\nabc\r\n0\r\nX-T: 1\r\nY: 2\r\n\r\n", true},
      {"0\r\n\r\n", true},
      {"z\r\n", false},
      {"3\r\nabcX\r\n", false},
      {"3\n", false},
  };
  // Stands for the next request on the same connection; its bytes must be left unconsumed.
  const std::string next = "GET / HTTP/1.1\r\n";
  for (const auto& c : cases) {
    // The first body is 15 bytes and `next` is 16, so the pieces run from 1 to 31 bytes. With
    // pieces of 10, the first is used whole and just 5 bytes of the second, which gives 15
    // consumed.
    for (std::size_t piece = 1; piece <= c.body.size() + next.size(); ++piece) {
      const std::string all = c.body + next;
      ChunkedBody body;
      std::size_t consumed = 0;
      bool ok = true;
      while (consumed < all.size() && !body.done()) {
        std::size_t used = 0;
        const std::string_view part = std::string_view(all).substr(consumed, piece);
        if (!body.Consume(part, &used)) {
          ok = false;
          break;
        }
        consumed += used;
        // A piece used in part means the body ended inside it. Leaving here also keeps the loop
        // from running forever if a parser stopped early without being done, which the check of
        // done() then reports.
        if (used < part.size()) break;
      }
      ASSERT_EQ(ok, c.ok) << c.body << " in pieces of " << piece;
      if (!ok) continue;
      EXPECT_TRUE(body.done()) << c.body;
      EXPECT_EQ(consumed, c.body.size()) << c.body << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace kestrel::vexdrv::proxy
