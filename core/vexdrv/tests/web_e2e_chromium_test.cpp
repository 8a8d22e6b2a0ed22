// Headless Chromium through a real vexdrv in front of the Python origin: a
// page with ad elements, a script-made ad image, a photo of its own site and
// one of another site; the chunked news page with its scripts. One browser
// run per case; skipped without chromium.
#include <gtest/gtest.h>

#include <string>

#include "pagesift/tests/news_page.h"
#include "vexdrv/tests/web_e2e_fixture.h"

namespace kestrel::vexdrv::test {
namespace {

// Each case puts files in the origin's folder, notes the counters, loads one page in Chromium and
// then compares three views of that load: the DOM Chromium printed, the requests in the origin's
// log, and the growth of the counters. Settings have to be applied before the page is loaded. The
// first case looks at single elements and request headers, the second at a generated page whose
// expected counts come from its own list of parts.
constexpr const char* kAgentReply = "Kestrel browser";
constexpr const char* kRefererReply = "no referer";

// The ad image is made by the script, so that no pattern sees its address
// in the page; the load handler writes every image's natural size.
std::string ProbePage(const std::string& foreign_origin) {
  // The banner is expected to vanish, so document.images holds photo, foreign and probe in that
  // order. An image without data reports "none". The ?foreign query gives the other site's photo a
  // request line of its own in the origin's log.
  return "<html><head><title>probe</title></head><body>\n"
         "<h1>Probe</h1>\n"
         "<img id=\"photo\" src=\"/photo.gif\">\n"
         "<IMG SRC=\"/ads.example/banner.gif\" WIDTH=468 HEIGHT=60>\n"
         "<iframe src=\"/ads.example/frame.html\" width=120 height=600></iframe>\n"
         "<a href=\"/ads.example/click\">Sponsored</a>\n"
         "<img id=\"foreign\" src=\"" + foreign_origin + "/photo.gif?foreign\">\n"
         "<p id=\"result\">pending</p>\n"
         "<script>\n"
         "var probe = document.createElement(\"img\");\n"
         "probe.id = \"probe\";\n"
         "probe.src = \"/ads\" + \".example/probe.gif\";\n"
         "document.body.appendChild(probe);\n"
         "window.addEventListener(\"load\", function () {\n"
         "  var sizes = [];\n"
         "  for (var i = 0; i < document.images.length; i++) {\n"
         "    var img = document.images[i];\n"
         "    sizes.push(img.id + \"=\" + (img.naturalWidth ? img.naturalWidth + \"x\" + img.naturalHeight : \"none\"));\n"
         "  }\n"
         "  document.getElementById(\"result\").textContent = sizes.join(\" \");\n"
         "});\n"
         "</script>\n"
         "</body></html>\n";
}

class WebChromiumTest : public WebProxyTest {
 protected:
  void SetUp() override {
    // The skip returns before the base SetUp, so neither origin nor daemon is started. TearDown
    // still runs after a skip, and its pid checks cover that.
    if (!ProgramInstalled("chromium")) GTEST_SKIP() << "chromium is not installed";
    WebProxyTest::SetUp();
  }

  // The page's DOM after its load event, as Chromium saw it through the proxy.
  ToolRun DumpDom(const std::string& url) {
    // A profile below the case's root keeps cookies and cache apart from the user's own browser.
    const std::filesystem::path profile = root() / "chromium";
    return RunTool("chromium",
                   {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--user-data-dir=" + profile.string(), "--proxy-server=" + proxy(),
                    "--proxy-bypass-list=<-loopback>", "--dump-dom", url},
                   20);
  }
};

TEST_F(WebChromiumTest, BrowserGetsBlankedAdsTheBuiltInImageAndFilteredHeaders) {
  ASSERT_NO_FATAL_FAILURE(Apply({Number("Sites\\(Defaults)", "AgentAction", 0),
                                 Text("Sites\\(Defaults)", "AgentReply", kAgentReply),
                                 Number("Sites\\(Defaults)", "ReferAction", 0),
                                 Text("Sites\\(Defaults)", "ReferReply", kRefererReply),
                                 Number("Sites\\(Defaults)", "CookieAction", 1)}));
  Serve("probe.html", ProbePage(Origin("localhost")));
  // The sizes tell who answered: 3x2 and 468x60 exist only at the origin, 32x32 only in the
  // filter.
  Serve("photo.gif", MakeGif(3, 2, 1));
  Serve("ads.example/banner.gif", MakeGif(468, 60, 1));
  Serve("ads.example/probe.gif", MakeGif(468, 60, 1));
  auto before = Stats();

  const ToolRun run = DumpDom(Origin() + "/probe.html");
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.exit_code, 0);
  // The ad elements are gone, the script-made ad got the filter's 32 x 32 image.
  EXPECT_NE(run.out.find("<p id=\"result\">photo=3x2 foreign=3x2 probe=32x32</p>"), std::string::npos) << run.out;
  // These checks name elements and files, not the ad path, because the dumped probe image still
  // carries its assembled /ads.example/ address.
  EXPECT_EQ(run.out.find("<iframe"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Sponsored"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("banner.gif"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("frame.html"), std::string::npos) << run.out;

  const std::string own_site = Origin() + "/probe.html";
  std::size_t pages = 0, photos = 0, foreign = 0;
  // Further requests by the browser are tolerated, but they too must avoid the ad path and carry
  // the replaced agent.
  for (const OriginRequest& r : OriginRequests()) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(r.line.find("ads.example"), std::string::npos) << "an ad request reached the origin";
    const auto agent = r.Header("User-Agent");
    ASSERT_TRUE(agent);
    // The reply is padded with spaces to the length of the original value: 15 characters of text,
    // then at least one space and nothing else.
    EXPECT_EQ(agent->substr(0, std::string(kAgentReply).size() + 1), std::string(kAgentReply) + " ");
    EXPECT_EQ(agent->find_first_not_of(' ', std::string(kAgentReply).size()), std::string::npos);
    if (r.line == "GET /probe.html HTTP/1.1") {
      ++pages;
    } else if (r.line == "GET /photo.gif HTTP/1.1") {
      ++photos;
      // The page's own site: its Referer passes, the page's cookie is scrambled.
      EXPECT_EQ(r.Header("Referer"), own_site);
      // Scrambling turns the first letter of the name into W and keeps the value's length, here 14
      // characters.
      EXPECT_FALSE(r.Header("Cookie"));
      const auto cookie = r.Header("Wookie");
      ASSERT_TRUE(cookie);
      EXPECT_EQ(cookie->size(), std::string("session=origin").size());
    } else if (r.line == "GET /photo.gif?foreign HTTP/1.1") {
      ++foreign;
      const auto referer = r.Header("Referer");
      ASSERT_TRUE(referer);
      // Only the start is compared, since padding follows the reply.
      EXPECT_EQ(referer->substr(0, std::string(kRefererReply).size()), kRefererReply);
    }
  }
  EXPECT_EQ(pages, 1u);
  EXPECT_EQ(photos, 1u);
  EXPECT_EQ(foreign, 1u);

  auto after = Stats();
  EXPECT_EQ(after["ImagesBlocked"] - before["ImagesBlocked"], 3u) << "banner, frame and the script-made image";
  EXPECT_EQ(after["LinksBlocked"] - before["LinksBlocked"], 1u);
  // Lower bounds, because extra browser requests would add to these counters; the page and its two
  // photos already make three agents.
  EXPECT_GE(after["AgentBlocked"] - before["AgentBlocked"], 3u);
  EXPECT_GE(after["CookiesBlocked"] - before["CookiesBlocked"], 1u);
  EXPECT_GE(after["ReferBlocked"] - before["ReferBlocked"], 1u);
}

// Moving on by one character counts overlapping matches too: "aa" is found twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST_F(WebChromiumTest, ChunkedNewsPageRunsWithoutAdsBlinkOrPopups) {
  const pagesift::test::NewsPage page = pagesift::test::MakeNewsPage(3, 12 * 1024);
  Serve("news.html", page.body());
  unsigned long images = 0, links = 0;
  std::size_t popups = 0;
  // The expected numbers are summed from the page's parts, so they stay right if the generated
  // page changes.
  for (const auto& part : page.parts) {
    images += part.image;
    links += part.link;
    popups += part.why == pagesift::test::kPopupWhy;
  }
  // Without a pop-up or a BLINK in the source, the checks for their absence would prove nothing.
  ASSERT_GT(popups, 0u);
  ASSERT_GT(Occurrences(page.body(), "<blink>"), 0u);
  auto before = Stats();

  const ToolRun run = DumpDom(Origin() + "/chunked/news.html");
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("<title>Daily News</title>"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(kAdPattern), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("window.open"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("<blink"), std::string::npos) << run.out;
  // Each pop-up call must have been replaced by exactly one harmless expression, not merely cut
  // out.
  EXPECT_EQ(Occurrences(run.out, "new Object()"), popups) << run.out;
  // The page's own scripts ran.
  EXPECT_EQ(Occurrences(run.out, "<script>document.write("), Occurrences(page.body(), "<script>document.write("));

  std::size_t pages = 0;
  for (const OriginRequest& r : OriginRequests()) pages += r.line == "GET /chunked/news.html HTTP/1.1";
  EXPECT_EQ(pages, 1u);
  auto after = Stats();
  // Exact, unlike the bounds in the case above: an ad image the browser still asked for would be
  // counted on top of those in the page.
  EXPECT_EQ(after["ImagesBlocked"] - before["ImagesBlocked"], images);
  EXPECT_EQ(after["LinksBlocked"] - before["LinksBlocked"], links);
}

}  // namespace
}  // namespace kestrel::vexdrv::test
