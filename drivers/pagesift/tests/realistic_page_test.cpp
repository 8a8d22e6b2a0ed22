// The realistic page: a generated news page served with a length and
// chunked, cut into blocks at random (seeded). The ad elements and the
// BLINK start tags become spaces of the same length, the pop-up calls and
// ad script sources are cleaned, everything else arrives byte for byte;
// the length and the chunk sizes stay right, and the counters, events and
// URL reports match the page.
#include <random>

#include "pagesift/tests/news_page.h"
#include "pagesift/tests/page_fixture.h"

namespace kestrel::pagesift::test {
namespace {

constexpr const char* kPageUrl = "http://news.test/news.html";

// Chunks that end only between the parts of the page, a few parts each.
std::string ChunkedPage(const NewsPage& page, bool filtered, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string chunk;
  auto flush = [&] {
    char line[32];
    std::snprintf(line, sizeof(line), rng() % 2 ? "%zx\r\n" : "%zX; name=value\r\n", chunk.size());
    out += line + chunk + "\r\n";
    chunk.clear();
  };
  for (const auto& part : page.parts) {
    chunk += filtered ? part.filtered : part.text;
    if (rng() % 4 == 0) flush();
  }
  if (!chunk.empty()) flush();
  return out + "0\r\n\r\n";
}

// The body of a chunked reply, or "" when its framing does not add up.
std::string Dechunked(const std::string& reply) {
  std::size_t at = reply.find("\r\n\r\n") + 4;
  std::string body;
  for (;;) {
    const std::size_t line_end = reply.find("\r\n", at);
    if (line_end == std::string::npos) return "";
    const std::size_t size = std::stoul(reply.substr(at, line_end - at), nullptr, 16);
    at = line_end + 2;
    if (size == 0) return body;
    if (at + size + 2 > reply.size() || reply.compare(at + size, 2, "\r\n") != 0) return "";
    body += reply.substr(at, size);
    at += size + 2;
  }
}

// Seed 0: one byte per block.
std::vector<std::size_t> RandomCuts(std::size_t total, std::uint32_t seed) {
  if (seed == 0) return std::vector<std::size_t>(total, 1);
  std::mt19937 rng(seed);
  std::vector<std::size_t> plan;
  for (std::size_t sum = 0; sum < total;) {
    const std::size_t n = rng() % 5 == 0 ? 1 + rng() % 3 : 1 + rng() % 700;
    plan.push_back(n);
    sum += n;
  }
  return plan;
}

struct PageRun {
  bool chunked;
  std::uint32_t seed;
  bool one_byte = false;
};

void PrintTo(const PageRun& r, std::ostream* os) {
  *os << (r.chunked ? "chunked_" : "length_") << r.seed << (r.one_byte ? "_bytes" : "");
}

class RealisticPageTest : public PageTest, public ::testing::WithParamInterface<PageRun> {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    Config("FilterExecutable", 1);
    Config("ExecutableAssistant", 0);
    Defaults("TagScript", 0);
    Defaults("TagApplet", 0);
    Defaults("TagObject", 0);
    Defaults("BlockPopups", 1);
    Defaults("FilterText", 1);
    Defaults("FilterBlink", 1);
    Global(kAdPattern);
    Load();
  }
};

TEST_P(RealisticPageTest, FilteredExactly) {
  const PageRun run = GetParam();
  // Small enough that every event fits in the core's event queue.
  const NewsPage page = MakeNewsPage(run.seed, 12 * 1024);
  const std::string reply = run.chunked ? ChunkedPage(page, false, run.seed) : LengthReply(page.body());
  const std::string want = run.chunked ? ChunkedPage(page, true, run.seed) : LengthReply(page.filtered());
  ASSERT_EQ(reply.size(), want.size());
  // A second reply on the connection shows that the walk found its way out.
  const std::string next = LengthReply("<blink>x</blink>");

  const auto id = Visit("news.test");
  harness().Receive(id, reply + next, RandomCuts(reply.size() + next.size(), run.one_byte ? 0 : run.seed * 7 + 1));
  const std::string got = harness().Released(id);
  ASSERT_EQ(got.size(), reply.size() + next.size());
  EXPECT_EQ(got.substr(reply.size()), LengthReply("       x</blink>"));
  const std::string page_got = got.substr(0, reply.size());
  // Byte for byte, reported by the first difference for readability.
  const auto diff = std::mismatch(page_got.begin(), page_got.end(), want.begin());
  EXPECT_TRUE(diff.first == page_got.end()) << "first difference at " << (diff.first - page_got.begin()) << ": \""
                                            << page_got.substr(diff.first - page_got.begin(), 80) << "\" instead of \""
                                            << want.substr(diff.second - want.begin(), 80) << "\"";
  if (run.chunked) {
    EXPECT_EQ(Dechunked(page_got), page.filtered());
  }
  EXPECT_EQ(harness().LentBlocks(id), 0u);

  std::uint32_t images = 0, links = 0;
  std::vector<EventText> events;
  std::vector<std::string> urls;
  for (const auto& part : page.parts) {
    images += part.image;
    links += part.link;
    for (const auto& what : part.reported) events.push_back(Removal(what, kPageUrl, part.why));
    urls.insert(urls.end(), part.urls.begin(), part.urls.end());
  }
  ASSERT_GT(images, 3u);
  ASSERT_GT(links, 0u);
  const auto counters = Counters();
  EXPECT_EQ(counters.ImagesBlocked, images);
  EXPECT_EQ(counters.LinksBlocked, links);
  EXPECT_EQ(Removals(), events);

  std::vector<std::string> reported;
  for (const auto& alert : AlertsOf(10001)) {
    const std::string data(alert.data.begin(), alert.data.end());
    reported.push_back(data.substr(10, data.size() - 11));  // after "news.test\0", before the final zero
  }
  EXPECT_EQ(reported, urls);
}

std::vector<PageRun> Runs() {
  std::vector<PageRun> runs;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    runs.push_back({false, seed});
    runs.push_back({true, seed});
  }
  runs.push_back({false, 9, true});
  runs.push_back({true, 9, true});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(NewsPages, RealisticPageTest, ::testing::ValuesIn(Runs()), [](const auto& info) {
  return std::string(info.param.chunked ? "Chunked" : "Length") + std::to_string(info.param.seed) +
         (info.param.one_byte ? "ByteBlocks" : "");
});

}  // namespace
}  // namespace kestrel::pagesift::test
