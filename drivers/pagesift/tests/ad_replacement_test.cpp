// The ad filter on an in-process core: requests answered with the built-in
// image or the empty script, ad elements overwritten with spaces and their
// URLs reported, named anchors let through, GIF animation stopped, and the
// script URL ring.
#include <map>

#include "kernel/pool.h"
#include "pagesift/ad_request.h"
#include "pagesift/synthetic_replies.h"
#include "pagesift/tests/page_fixture.h"

namespace kestrel::pagesift::test {
namespace {

using Counter = std::uint32_t HttpCounters::*;

// The length is passed along with the pointer because image data may hold zero bytes, which would
// end a plain C string early.
std::string ImageReply() {
  const auto image = AdImage();
  return std::string(ImageReplyHeader()) + std::string(reinterpret_cast<const char*>(image.data()), image.size());
}
// The body is a single space, which fits the Content-length of 1 checked further down.
std::string HtmlReply() { return std::string(HtmlReplyHeader()) + " "; }

// A minimal GIF reader: the screen, the tables and blocks, and the LZW
// data decoded to pixels.
struct GifFacts {
  // Stays false when the walk stops at something it cannot read. It can be true without a trailer,
  // so the two are checked apart.
  bool ok = false;
  unsigned width = 0, height = 0, colours = 0;
  std::string comment;
  std::size_t pixels = 0;
  bool trailer = false;
};

// Counts the pixels without building them: for each code only the length of the string it stands
// for is tracked, which is enough to tell whether the data fills the image. Returns 0 for data
// that ends too early or holds an impossible code.
std::size_t LzwPixels(const std::vector<std::uint8_t>& data, unsigned min_size) {
  const unsigned clear = 1u << min_size;
  // The two codes after the plain values are clear and end, so the first free one is clear + 2.
  // With a minimum size of 8 that gives clear 256, end 257, next 258 and codes of 9 bits.
  unsigned size = min_size + 1, next = clear + 2, bit = 0;
  // Codes grow to 12 bits at most, so 4096 entries cover each code that can be read.
  std::vector<std::size_t> lengths(4096, 0);
  for (unsigned i = 0; i < clear; ++i) lengths[i] = 1;
  std::size_t pixels = 0, previous = 0;
  bool have_previous = false;
  for (;;) {
    // Data that runs out before the end code counts as a failure, not as a short image.
    if (bit + size > data.size() * 8) return 0;
    unsigned code = 0;
    // Codes are packed from the lowest bit of each byte upwards and may straddle bytes, so they
    // are gathered one bit at a time.
    for (unsigned i = 0; i < size; ++i, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1u) << i;
    // A clear code starts the table afresh. The code after it has no predecessor and therefore
    // adds no entry.
    if (code == clear) {
      size = min_size + 1;
      next = clear + 2;
      have_previous = false;
      continue;
    }
    if (code == clear + 1) return pixels;
    // A code equal to next names the entry that is just about to be added, which makes sense only
    // after a previous code. Anything higher was never defined.
    if (code > next || (code == next && !have_previous)) return 0;
    // The entry about to be added is the previous string plus one more pixel, so its length is
    // known before it is stored.
    const std::size_t length = code == next ? previous + 1 : lengths[code];
    if (have_previous && next < 4096) {
      lengths[next++] = previous + 1;
      // The width grows once the next free code no longer fits: at 9 bits that is when next
      // reaches 512. It stops at 12 bits, where the table is full.
      if (next == (1u << size) && size < 12) ++size;
    }
    pixels += length;
    previous = length;
    have_previous = true;
  }
}

// Walks the blocks by their own lengths and returns early, with ok still false, on a bad
// signature, an unknown block or a chain of sub-blocks that is cut off.
GifFacts ReadGif(std::span<const std::uint8_t> g) {
  GifFacts f;
  // The signature takes 6 bytes and the screen description 7, so the colour table or the first
  // block starts at 13.
  std::size_t at = 13;
  if (g.size() < at || std::string(g.begin(), g.begin() + 6) != "GIF89a") return f;
  f.width = g[6] | g[7] << 8;
  f.height = g[8] | g[9] << 8;
  // The low three bits give the table size as a power of two: 7 gives 2 << 7 = 256 colours.
  // Without the top bit there is no table and the count stays 0, so the skip below moves nothing.
  if (g[10] & 0x80) f.colours = 2u << (g[10] & 7);
  at += 3 * f.colours;
  // Joins a chain of blocks, each led by its length byte, into out, or just skips it when out is
  // null. The shared position moves along with it.
  auto sub_blocks = [&](std::vector<std::uint8_t>* out) {
    while (at < g.size() && g[at]) {
      const std::size_t n = g[at++];
      if (at + n > g.size()) return false;
      if (out) out->insert(out->end(), g.begin() + at, g.begin() + at + n);
      at += n;
    }
    // Steps over the zero that ends the chain. The result is false when the data ended before that
    // zero.
    return at++ < g.size();
  };
  while (at < g.size()) {
    const std::uint8_t kind = g[at++];
    if (kind == 0x3B) {
      // Set only when the trailer is the very last byte, so stray bytes behind it are noticed.
      f.trailer = at == g.size();
      break;
    }
    if (kind == 0x21 && at < g.size()) {
      const std::uint8_t label = g[at++];
      std::vector<std::uint8_t> text;
      if (!sub_blocks(&text)) return f;
      // Other extensions are walked in the same way, but their contents are dropped.
      if (label == 0xFE) f.comment.assign(text.begin(), text.end());
    } else if (kind == 0x2C && at + 10 <= g.size()) {
      // Skips the position, size and flags of the image. The condition above has made sure that
      // the code size byte after them is there too.
      at += 9;
      const unsigned min_size = g[at++];
      std::vector<std::uint8_t> data;
      if (!sub_blocks(&data)) return f;
      f.pixels = LzwPixels(data, min_size);
    } else {
      return f;
    }
  }
  f.ok = true;
  return f;
}

// Checks that the built-in image decodes to exactly 32 x 32 = 1024 pixels, then that header, image
// and BuildReply agree with each other. A wrong Content-length would upset the next reply on a
// connection that is kept open.
TEST(SyntheticReplyTest, ImageIsARealGifOfTheStatedLength) {
  const GifFacts f = ReadGif(AdImage());
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.width, 32u);
  EXPECT_EQ(f.height, 32u);
  EXPECT_EQ(f.colours, 256u);
  EXPECT_FALSE(f.comment.empty());
  EXPECT_EQ(f.pixels, 32u * 32u);
  EXPECT_TRUE(f.trailer);
  const std::string header(ImageReplyHeader());
  // The line ends on both sides make the whole number match, not just its first digits.
  EXPECT_NE(header.find("\r\nContent-length: " + std::to_string(AdImage().size()) + "\r\n"), std::string::npos);
  std::uint8_t buffer[kReplyBufferSize];
  // BuildReply runs before the string is made, so the buffer is filled by the time its bytes are
  // copied, and the returned length bounds the copy.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), BuildReply(false, buffer)), ImageReply());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), BuildReply(true, buffer)), HtmlReply());
  EXPECT_TRUE(HtmlReply().ends_with("Content-length: 1\r\nContent-type: text/html\r\nConnection:keep-alive\r\n\r\n "));
}

TEST(SyntheticReplyTest, EscapesDecoded) {
  const struct {
    const char* url;
    // The expected return value: whether at least one escape was decoded. A malformed escape is
    // copied as it stands and does not count, so "/bad%zz%41" gives true for the %41 alone.
    bool any;
    const char* decoded;
  } cases[] = {
      {"/a%2Fb%2fc", true, "/a/b/c"}, {"/plain", false, "/plain"}, {"/cut%4", false, "/cut%4"},
      {"/bad%zz%41", true, "/bad%zzA"}, {"%", false, "%"},
  };
  for (const auto& c : cases) {
    std::string decoded;
    EXPECT_EQ(DecodeEscapes(c.url, &decoded), c.any) << c.url;
    EXPECT_EQ(decoded, c.decoded) << c.url;
  }
}

class AdRequestTest : public PageTest {};

struct RequestCase {
  const char* name;
  std::string request;
  // True when the filter replies itself, false when the request goes on to the server.
  bool answered;
  std::vector<std::pair<const char*, std::uint32_t>> config;  // value under (Defaults) or HTTPConfig ("*Name")
};

// GoogleTest finds this by argument lookup and prints the name of the row in failure messages
// instead of its raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

std::string Get(const std::string& path, const char* method = "GET") {
  return std::string(method) + " " + path + " HTTP/1.1\r\nHost: news.test\r\nAccept: */*\r\n\r\n";
}

// The rows change one thing at a time from the plain "/ads/banner.gif". A path ending in .htm or
// .html is sent even though it holds the pattern, whatever its case or query, and a site exception
// wins over the global pattern.
const RequestCase kRequests[] = {
    {"GlobalPattern", Get("/ads/banner.gif"), true, {}},
    {"PatternAnyCase", Get("/ADS/Banner.gif"), true, {}},
    {"HtmlPageSent", Get("/ads/index.HTML"), false, {}},
    {"HtmPageSent", Get("/ads/index.htm?x"), false, {}},
    {"PostSent", Get("/ads/banner.gif", "POST"), false, {}},
    {"HeadAnswered", Get("/ads/banner.gif", "HEAD"), true, {}},
    {"SiteExceptionSent", Get("/ads/ok/banner.gif"), false, {}},
    {"SitePattern", Get("/promo/x.gif"), true, {}},
    {"NoPattern", Get("/news/photo.gif"), false, {}},
    {"FilterAdsOff", Get("/ads/banner.gif"), false, {{"*FilterAds", 0}}},
    {"FilterImagesOff", Get("/ads/banner.gif"), false, {{"FilterImages", 0}}},
};

class RequestCheckTest : public AdRequestTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestCheckTest, AnsweredOrSent) {
  const RequestCase& c = GetParam();
  Global("ads");
  // The last argument is the kind of the entry: 2 exempts matching URLs from the filter, 1 blocks
  // them.
  SitePattern("news.test", "ads/ok", 2);
  SitePattern("news.test", "promo", 1);
  for (const auto& [name, value] : c.config) {
    // The star only marks where the setting belongs and is cut off before the name is written.
    if (name[0] == '*')
      Config(name + 1, value);
    else
      Defaults(name, value);
  }
  Load();
  const auto id = Open();
  const std::uint32_t result = harness().Send(id, c.request);
  const auto counters = Counters();
  // A request that is sent must leave no trace: no reply, no count and no removal report.
  if (!c.answered) {
    EXPECT_EQ(result, coredriver::kSendAsIs);
    EXPECT_TRUE(harness().Replies(id).empty());
    EXPECT_EQ(counters.ImagesBlocked, 0u);
    EXPECT_TRUE(Removals().empty());
    return;
  }
  EXPECT_EQ(result, coredriver::kSendAnswered);
  EXPECT_EQ(harness().Replies(id), std::vector<std::string>{ImageReply()});
  EXPECT_EQ(counters.ImagesBlocked, 1u);
  // Cuts the path out of the request line. In "GET /ads/banner.gif HTTP/1.1" the first space is at
  // 3 and " HTTP" at 19, so 19 - 3 - 1 = 15 characters are taken from position 4.
  const std::string path = c.request.substr(c.request.find(' ') + 1, c.request.find(" HTTP") - c.request.find(' ') - 1);
  // The report holds the pattern as it was configured, so the row with capitals still expects
  // "ads".
  const char* pattern = c.name == std::string("SitePattern") ? "promo" : "ads";
  EXPECT_EQ(Removals(), std::vector<EventText>{Removal("http://news.test" + path, "    outbound connections", pattern)});
}

// The row names become parts of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Requests, RequestCheckTest, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdRequestTest, ReplyBufferFailureSendsTheRequest) {
  Global("ads");
  Load();
  const auto id = Open();
  // The connection is opened first and the fault lifted right after Send, so only the handling of
  // this request runs short of memory. The request must then go out unanswered and uncounted.
  kern::FailAllAllocations();
  const std::uint32_t result = harness().Send(id, Get("/ads/banner.gif"));
  kern::ClearAllocationFaults();
  EXPECT_EQ(result, coredriver::kSendAsIs);
  EXPECT_TRUE(harness().Replies(id).empty());
  EXPECT_EQ(Counters().ImagesBlocked, 0u);
  EXPECT_TRUE(Removals().empty());
}

// A script source that the page used gets the empty script once, then the
// image; an escaped request for it is recognized too.
TEST_F(AdRequestTest, ScriptSourcesGetTheHtmlReplyOnce) {
  // %73 is the letter s, so both paths name the same script once decoded.
  for (const char* request_path : {"/adscript.js", "/ad%73cript.js"}) {
    Renew();
    Global("cript.js");  // the escaped request holds it too
    // With these settings the page passes unchanged, as the check on Serve shows. Serving it is
    // still needed, since that is what gets the script URL remembered.
    Config("FilterExecutable", 1);
    Config("ExecutableAssistant", 0);
    Defaults("TagScript", 0);
    Load();
    const std::string page = "<script src=\"/adscript.js\"></script>";
    EXPECT_EQ(Serve("news.test", LengthReply(page)), LengthReply(page));
    const auto id = Open();
    EXPECT_EQ(harness().Send(id, Get(request_path)), coredriver::kSendAnswered);
    // The first answer used up the remembered URL, so the same request now counts as an ordinary
    // ad and gets the image.
    EXPECT_EQ(harness().Send(id, Get(request_path)), coredriver::kSendAnswered);
    EXPECT_EQ(harness().Replies(id), (std::vector<std::string>{HtmlReply(), ImageReply()})) << request_path;
  }
}

// Calls the ring directly, with elements built by hand. In the long row the two URLs share just
// their last 34 characters, from "ong/path" on, so a match there shows that no more than that is
// compared.
TEST_F(AdRequestTest, RingMatchesTheEndOfTheUrl) {
  Load();
  Config("FilterExecutable", 1);
  struct {
    const char* source;
    const char* asked;
    bool yes;
  } cases[] = {
      {"http://cdn.test/js/ad.js", "http://cdn.test/js/ad.js", true},
      {"/js/ad.js", "http://other.test/js/ad.js", true},  // only the end is kept
      {"/js/ad.js", "http://cdn.test/js/ad.jsx", false},
      {"/a/very/long/path/that/goes/on/and/on/ad.js", "http://x.test/strong/path/that/goes/on/and/on/ad.js", true},
      {"/js/AD.js", "http://cdn.test/js/ad.js", false},  // exact characters
  };
  for (const auto& c : cases) {
    // The third case leaves "/js/ad.js" unmatched in the ring. Without this call the last case
    // would find that entry and wrongly match.
    ClearScriptUrlRing();
    HttpScb scb{};
    std::string element = std::string("<script src=\"") + c.source + "\">";
    std::vector<std::uint8_t> bytes(element.begin(), element.end());
    coredriver::PacketRecord block{};
    block.data = bytes.data();
    block.length = static_cast<std::uint32_t>(bytes.size());
    // The element is whatever lies between the two cursors: work stands on its first byte with the
    // full length left, scan behind its last byte with nothing left.
    scb.work = {&block, block.data, block.length};
    scb.scan = {&block, block.data + block.length, 0};
    RememberScriptUrl(&scb);
    EXPECT_EQ(IsRememberedScriptUrl(c.asked), c.yes) << c.source << " / " << c.asked;
    EXPECT_FALSE(IsRememberedScriptUrl(c.asked)) << "a match empties its entry";
  }
}

// Twenty URLs go into sixteen places, so the first four, /s0.js to /s3.js, must be gone and the
// rest still there.
TEST_F(AdRequestTest, RingKeepsTheLastSixteen) {
  Load();
  ClearScriptUrlRing();
  std::vector<std::string> elements;
  for (int i = 0; i < 20; ++i) elements.push_back("<script src=\"/s" + std::to_string(i) + ".js\">");
  for (auto& element : elements) {
    coredriver::PacketRecord block{};
    block.data = reinterpret_cast<std::uint8_t*>(element.data());
    block.length = static_cast<std::uint32_t>(element.size());
    HttpScb scb{};
    scb.work = {&block, block.data, block.length};
    scb.scan = {&block, block.data + block.length, 0};
    RememberScriptUrl(&scb);
  }
  // The slash stored with each name keeps "/s1.js" from matching the end of "/s11.js", so each
  // question can only use up its own entry.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(IsRememberedScriptUrl("http://h.test/s" + std::to_string(i) + ".js"), i >= 4) << i;
}

// --- Elements in pages ---------------------------------------------------

struct ElementCase {
  const char* name;
  std::string element;
  bool removed;
  // A pointer to member lets the row say which counter to look at. It is null for elements that
  // stay and is followed only for removed ones.
  Counter counter;                  // counted when removed
  std::vector<std::string> urls;    // alert 10001 values, in order
  std::vector<std::pair<const char*, std::uint32_t>> defaults = {};
};

void PrintTo(const ElementCase& c, std::ostream* os) { *os << c.name; }

// The URLs are listed for elements that stay as well, because they are reported whether or not
// anything is removed. A linked image counts as an image even though its outer tag is a link, and
// only text links depend on FilterText.
const ElementCase kElements[] = {
    {"ImageWithAdSource", "<IMG SRC=\"/ads/banner.gif\" width=468>", true, &HttpCounters::ImagesBlocked,
     {"/ads/banner.gif"}},
    {"ImageUnquotedSource", "<img border=0 src=/ads/b.gif>", true, &HttpCounters::ImagesBlocked, {"/ads/b.gif"}},
    {"ImageWithoutPattern", "<img src=\"/news/photo.jpg\">", false, nullptr, {"/news/photo.jpg"}},
    {"TextLinkKeptWithoutFilterText", "<a href=\"/ads/click\">Buy</a>", false, nullptr, {"/ads/click"}},
    {"TextLinkRemovedWithFilterText", "<a href=\"/ads/click\">Buy</a>", true, &HttpCounters::LinksBlocked,
     {"/ads/click"}, {{"FilterText", 1}}},
    {"LinkedImageCountsAsImage", "<a href=\"/go\"><img src=\"/ads/x.gif\"></a>", true, &HttpCounters::ImagesBlocked,
     {"/go", "/ads/x.gif"}},
    {"NamedAnchorNeverRemoved", "<a name=\"ads\">Top</a>", false, nullptr, {}, {{"FilterText", 1}}},
    {"Iframe", "<iframe src=\"http://ads.test/f\" width=1></iframe>", true, &HttpCounters::ImagesBlocked,
     {"http://ads.test/f"}},
    {"Layer", "<LAYER SRC=\"/ads/l.html\"></LAYER>", true, &HttpCounters::ImagesBlocked, {"/ads/l.html"}},
    {"Ilayer", "<ilayer src=\"/ads/i.html\"></ilayer>", true, &HttpCounters::ImagesBlocked, {"/ads/i.html"}},
    {"ExceptionKeepsIt", "<img src=\"/ads/ok/logo.gif\">", false, nullptr, {"/ads/ok/logo.gif"}},
    {"ImagesOffKeepsIt", "<img src=\"/ads/banner.gif\">", false, nullptr, {"/ads/banner.gif"}, {{"FilterImages", 0}}},
};

class ElementRemovalTest : public AdRequestTest, public ::testing::WithParamInterface<ElementCase> {};

TEST_P(ElementRemovalTest, SpacesAndReports) {
  const ElementCase& c = GetParam();
  // The paragraphs on both sides show that the blanking stops exactly at the edges of the element.
  const std::string body = "<p>Story</p>" + c.element + "<p>More</p>";
  std::string want = body;
  if (c.removed) want.replace(body.find(c.element), c.element.size(), Blanked(c.element));
  // The first plan serves the reply undivided, the second starts with 200 blocks of one byte each.
  // The result must not depend on how the data arrives.
  for (const auto& plan : {std::vector<std::size_t>{}, std::vector<std::size_t>(200, 1)}) {
    // The counts below are absolute, so what the first plan left behind has to be gone before the
    // second runs.
    Renew();
    Global("ads");
    SitePattern("news.test", "ads/ok", 2);
    for (const auto& [name, value] : c.defaults) Defaults(name, value);
    Load();
    EXPECT_EQ(Serve("news.test", LengthReply(body), plan), LengthReply(want));
    const auto counters = Counters();
    // The sum catches a removal that was counted twice or in both counters. The check below then
    // tells which of the two it was.
    EXPECT_EQ(counters.ImagesBlocked + counters.LinksBlocked, c.removed ? 1u : 0u);
    if (c.removed) {
      EXPECT_EQ(counters.*c.counter, 1u);
      ASSERT_EQ(Removals().size(), 1u);
      EXPECT_EQ(Removals()[0].texts[2], "ads");
    }
    std::vector<std::string> urls;
    for (const auto& alert : AlertsOf(10001)) {
      EXPECT_EQ(alert.kind, 4u);
      EXPECT_EQ(alert.sender_type, 0x8501u);
      const std::string data(alert.data.begin(), alert.data.end());
      ASSERT_TRUE(data.starts_with(std::string("news.test") + '\0')) << data;
      ASSERT_TRUE(data.ends_with(std::string(1, '\0')));
      // The data is the host, a zero, the URL and a zero. "news.test" and its zero take 10 bytes
      // and the last zero one more: for "/ads/b.gif" 21 bytes arrive and 21 - 11 = 10 are the URL.
      urls.push_back(data.substr(10, data.size() - 11));
    }
    EXPECT_EQ(urls, c.urls);
  }
}

INSTANTIATE_TEST_SUITE_P(Elements, ElementRemovalTest, ::testing::ValuesIn(kElements),
                         [](const auto& info) { return std::string(info.param.name); });

// The source is reported as the page wrote it, not made absolute, while the page itself is named
// by its full URL.
TEST_F(AdRequestTest, RemovalReportNamesTheSource) {
  Global("ads");
  Load();
  Serve("news.test", LengthReply("<img alt=x src=\"/ads/b.gif\">"));
  EXPECT_EQ(Removals(), std::vector<EventText>{Removal("/ads/b.gif", "http://news.test/news.html", "ads")});
}

TEST_F(AdRequestTest, ReportedUrlsAreNumberedAndBounded) {
  Load();
  const std::string long_value(600, 'u');
  Serve("news.test", LengthReply("<img src=\"/a b\"><img src=\"" + long_value + "\">"));
  const auto alerts = AlertsOf(10001);
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_LT(alerts[0].number, alerts[1].number);
  // The explicit length of 14 keeps the inner zero: 9 for the host, 1, then 3 for "/ab" without
  // its space, and 1.
  EXPECT_EQ(std::string(alerts[0].data.begin(), alerts[0].data.end()), std::string("news.test\0/ab\0", 14));
  // Host and zero, the 399 bytes kept of the 600, and the closing zero: 410 in all.
  EXPECT_EQ(alerts[1].data.size(), 10u + 399u + 1u);
}

// The spaces of a value are dropped wherever they stand, and the report
// ends after its limit of kept bytes, however long the value runs.
TEST_F(AdRequestTest, ReportedUrlsDropSpacesAnywhereUpToTheLimit) {
  Load();
  std::string spaced;
  // The 24 pieces hold 398 bytes without their 46 spaces and 444 with them. The raw value is thus
  // longer than 399 while the kept part still fits, which shows that spaces must not use up the
  // limit.
  for (int i = 0; i < 24; ++i) spaced += "/path/segment-" + std::string(i % 5, ' ') + std::to_string(i) + "?";
  const std::string values[] = {
      std::string(15, 'a') + " " + std::string(15, 'b') + " " + std::string(16, 'c'),  // spaces at chunk ends
      std::string(40, 'x') + "   ",                                                 // trailing spaces
      spaced,                                                                       // past the limit
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    Renew();
    Load();
    Serve("news.test", LengthReply("<img src=\"" + value + "\">"));
    std::string kept;
    // Builds the expected value one byte at a time, so it owes nothing to how the filter copies in
    // chunks.
    for (char c : value)
      if (c != ' ' && kept.size() < 399) kept += c;
    const auto alerts = AlertsOf(10001);
    ASSERT_EQ(alerts.size(), 1u);
    const std::string data(alerts[0].data.begin(), alerts[0].data.end());
    EXPECT_EQ(data, "news.test" + std::string(1, '\0') + kept + '\0');
  }
}

TEST_F(AdRequestTest, AnimationPlaysOnce) {
  const std::string gif = std::string("GIF89a") + std::string(20, '\x01') + "!\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00" +
                          std::string(30, '\x02');
  std::string stopped = gif;
  // Changing one letter of the extension name makes a browser ignore the loop request, and the
  // body keeps its length, so the Content-length stays right.
  stopped[gif.find("NETSCAPE")] = 'W';
  // The first two rows differ only in the setting. The third has it on but carries the GIF87a
  // signature, and must come through untouched.
  const struct {
    std::uint32_t block_animation;
    std::string body;
    std::string want;
  } cases[] = {{1, gif, stopped}, {0, gif, gif}, {1, "GIF87a" + gif.substr(6), "GIF87a" + gif.substr(6)}};
  for (const auto& c : cases) {
    Renew();
    Defaults("BlockAnimation", c.block_animation);
    Load();
    EXPECT_EQ(Serve("news.test", LengthReply(c.body, "image/gif"), {60, 3, 2, 1}), LengthReply(c.want, "image/gif"));
  }
}

// --- URL values read wherever the blocks split -----------------------------

// An element read in one block goes through the walk over plain bytes, one
// split into blocks through the cursors: both must read the same values.
struct UrlCase {
  const char* name;
  std::string element;
  std::vector<std::string> urls;  // alert 10001 values, in order
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

// The rows fix how names are matched. A name counts inside a longer one, as in srcset and
// data-src, and the value follows the next equals sign even if that belongs to another attribute,
// as in the title row. A double quote runs to its partner or to the closing bracket. Single quotes
// are plain characters, and empty values are not reported.
const UrlCase kUrlCases[] = {
    {"SpacesAroundEquals", "<img alt=\"shh\" src = \"/a.gif\">", {"/a.gif"}},
    {"TabBeforeValue", "<a href=\t\"/b\">go</a>", {"/b"}},
    {"BareEndsAtSpace", "<img src=/c.gif width=1>", {"/c.gif"}},
    {"BareEndsAtClose", "<img src=/d.gif>", {"/d.gif"}},
    {"NameInsideLongerName", "<img srcset=\"x.png\" src=\"/e.gif\">", {"x.png", "/e.gif"}},
    {"NameAtEndOfOtherName", "<img data-src=\"/f\" src=/g>", {"/f", "/g"}},
    {"SpaceInsideQuotesDropped", "<img src=\"/h i.gif\">", {"/hi.gif"}},
    {"QuoteNotClosed", "<img src=\"/j.gif>", {"/j.gif"}},
    {"EmptyValueNotReported", "<IMG SRC=\"\">", {}},
    {"NoEqualsSign", "<img src>", {}},
    {"SingleQuotesKept", "<img SrC='/k'>", {"'/k'"}},
    {"PartialNameFirst", "<a hre=\"x\" href=/l>link</a>", {"/l"}},
    {"NamesInLinkText", "<a href=\"/m\">shhh: hrefs and srcs</a>", {"/m"}},
    {"EqualsFarAhead", "<a href title=\"t\">x</a>", {"t"}},
    {"LinkedImage", "<a href=\"/n\"><img src=\"/o.gif\" alt=\"s\"></a>", {"/n", "/o.gif"}},
};

class UrlReadTest : public AdRequestTest, public ::testing::WithParamInterface<UrlCase> {
 protected:
  // The URL values reported for the element served in blocks of the plan,
  // and what the browser got.
  std::pair<std::vector<std::string>, std::string> Read(const std::vector<std::size_t>& plan) {
    // Read runs many times within one test and the alerts pile up, so only those added after this
    // point belong to the current call.
    const std::size_t before = AlertsOf(10001).size();
    const std::string body = "<p>Story</p>" + GetParam().element + "<p>More</p>";
    const std::string released = Serve("news.test", LengthReply(body), plan);
    std::vector<std::string> urls;
    const auto alerts = AlertsOf(10001);
    for (std::size_t i = before; i < alerts.size(); ++i) {
      const std::string data(alerts[i].data.begin(), alerts[i].data.end());
      urls.push_back(data.substr(10, data.size() - 11));  // after "news.test\0", before the zero
    }
    return {urls, released};
  }
};

TEST_P(UrlReadTest, SameValuesWhereverTheBlocksSplit) {
  // No element of the table holds this pattern, so nothing is blanked and the released bytes can
  // be compared along with the URLs.
  Global("ads");
  Load();
  const auto whole = Read({});
  EXPECT_EQ(whole.first, GetParam().urls);
  // With one byte per block, every name and value is spread over several blocks.
  EXPECT_EQ(Read(std::vector<std::size_t>(400, 1)), whole);
  const std::size_t head = LengthReply("").size() + std::string("<p>Story</p>").size();
  // Moves a single split through the element one byte at a time. Each pass must give the same URLs
  // and the same released bytes as the undivided read.
  for (std::size_t cut = 1; cut < GetParam().element.size(); ++cut)
    EXPECT_EQ(Read({head + cut}), whole) << "split " << cut << " bytes into the element";
}

INSTANTIATE_TEST_SUITE_P(Elements, UrlReadTest, ::testing::ValuesIn(kUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::pagesift::test
