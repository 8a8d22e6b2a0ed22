// curl through a real vexdrv in front of the Python origin: pages arrive
// with their ads blanked, ad requests get the built-in image, keep-alive
// carries replies of every framing across a change of target, the privacy
// headers follow the settings, animated GIFs arrive stopped, and `vexctl
// stats` counts it all.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pagesift/tests/news_page.h"
#include "testsupport/file_text.h"
#include "vexdrv/tests/web_e2e_fixture.h"

namespace kestrel::vexdrv::test {
namespace {

// Each case serves files, lets curl fetch them into numbered output files, and compares those byte
// for byte with what the filter should deliver; the origin's log shows what went upstream and
// counter differences show what was tallied. The header cases share one table of headers and one
// checker, ExpectHeader. The two ad patterns must be equal because the daemon blocks the fixture's
// one, while the news page computes its filtered form with its own.
static_assert(std::string_view(kAdPattern) == pagesift::test::kAdPattern);

using kestrel::test::FileText;

// One transfer of a curl run: the client connections it opened, its status.
struct Transfer {
  int connects = -1;
  int status = 0;
};

// Curl itself turns the escaped \n into a line end, giving one line per transfer. "1 200" means a
// new connection was opened, "0 200" that an open one was used again.
constexpr const char* kTransferFormat = "%{num_connects} %{http_code}\\n";

// Parsing stops at the first line that is not two numbers, so callers check the size before they
// index the result.
std::vector<Transfer> Transfers(const std::string& out) {
  std::vector<Transfer> transfers;
  std::istringstream lines(out);
  Transfer t;
  while (lines >> t.connects >> t.status) transfers.push_back(t);
  return transfers;
}

class WebCurlTest : public WebProxyTest {
 protected:
  std::string OutFile(int n) const { return (root() / ("out-" + std::to_string(n))).string(); }

  // The requests of the origin whose request line names the path.
  std::vector<OriginRequest> RequestsFor(const std::string& path) const {
    // The spaces around the path make it match the whole target: "/news.html" does not find "GET
    // /chunked/news.html HTTP/1.1". The method is not looked at, so a POST counts as well.
    std::vector<OriginRequest> found;
    for (const OriginRequest& r : OriginRequests())
      if (r.line.find(" " + path + " ") != std::string::npos) found.push_back(r);
    return found;
  }
};

TEST_F(WebCurlTest, NewsPagesArriveWithTheirAdsBlankedCountedOrChunked) {
  const pagesift::test::NewsPage page = pagesift::test::MakeNewsPage(5, 12 * 1024);
  Serve("news.html", page.body());
  unsigned long images = 0, links = 0;
  for (const auto& part : page.parts) {
    images += part.image;
    links += part.link;
  }
  // These guards make sure the generated page has something to filter; otherwise an untouched page
  // could pass.
  ASSERT_GT(images, 3u);
  ASSERT_GT(links, 0u);
  ASSERT_NE(page.body(), page.filtered());

  auto before = Stats();
  // Both addresses go into one curl run, so the same page comes once from the plain path and once
  // from the chunked one, and both must yield the same filtered bytes.
  const ToolRun run = Curl({"--write-out", kTransferFormat, "-o", OutFile(1), Origin() + "/news.html", "-o",
                            OutFile(2), Origin() + "/chunked/news.html"});
  ASSERT_EQ(run.exit_code, 0);
  const auto transfers = Transfers(run.out);
  ASSERT_EQ(transfers.size(), 2u) << run.out;
  for (int n : {1, 2}) {
    EXPECT_EQ(transfers[n - 1].status, 200);
    const std::string body = FileText(OutFile(n));
    const auto diff = std::mismatch(body.begin(), body.end(), page.filtered().begin(), page.filtered().end());
    EXPECT_EQ(body, page.filtered()) << "reply " << n << " differs first at byte " << (diff.first - body.begin());
  }
  EXPECT_EQ(RequestsFor("/news.html").size(), 1u);
  EXPECT_EQ(RequestsFor("/chunked/news.html").size(), 1u);

  auto after = Stats();
  // Twice the page's own numbers, as it was filtered in both transfers.
  EXPECT_EQ(after["ImagesBlocked"] - before["ImagesBlocked"], 2 * images);
  EXPECT_EQ(after["LinksBlocked"] - before["LinksBlocked"], 2 * links);
  EXPECT_GE(after["TotalBytes"] - before["TotalBytes"], 2 * page.body().size());
  EXPECT_GT(after["TotalPackets"], before["TotalPackets"]);
  // A current level and not a running total, so it is compared directly: nothing may remain held
  // once the transfers are over.
  EXPECT_EQ(after["PacketsHeld"], 0u);
}

TEST_F(WebCurlTest, AdRequestsGetTheBuiltInImageAndNothingElseDoes) {
  Serve("ads.example/banner.gif", MakeGif(468, 60, 1));
  Serve("ads.example/page.html", "<p>a page under the ad path</p>");
  Serve("photo.gif", MakeGif(3, 2, 1));
  // The method field holds extra curl arguments; empty means a plain GET, and --data makes it a
  // POST. The path may carry a query, so the file behind it is named separately. The answered flag
  // means the filter replies itself and the origin sees nothing.
  const struct Case {
    const char* name;
    std::vector<std::string> method;
    std::string path;
    std::string origin_file;
    bool answered;
  } cases[] = {
      {"ad image", {}, "/ads.example/banner.gif", "ads.example/banner.gif", true},
      {"pattern in the query", {}, "/photo.gif?ref=ads.example", "photo.gif", true},
      {"a page is never answered", {}, "/ads.example/page.html", "ads.example/page.html", false},
      {"a POST is never answered", {"--data", "x=1"}, "/ads.example/banner.gif", "ads.example/banner.gif", false},
      {"an image off the pattern", {}, "/photo.gif", "photo.gif", false},
  };
  unsigned long answered = 0;
  auto before = Stats();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.method;
    args.insert(args.end(), {"--write-out", "%{http_code} %{content_type}", "-o", OutFile(++n), Origin() + c.path});
    // The banner's path is used by two cases and the log keeps growing, so only the increase
    // during this transfer counts.
    const std::size_t seen_before = RequestsFor(c.path).size();
    const ToolRun run = Curl(args);
    ASSERT_EQ(run.exit_code, 0);
    const std::string body = FileText(OutFile(n));
    if (c.answered) {
      ++answered;
      EXPECT_EQ(run.out, "200 image/gif");
      ASSERT_EQ(body.size(), kBuiltInImageSize);
      // Width and height are little-endian words, 0x20 0x00 being 32. The explicit length of 10
      // keeps the zero bytes in the string.
      EXPECT_EQ(body.substr(0, 10), std::string("GIF89a\x20\0\x20\0", 10)) << "a 32 x 32 GIF";
      EXPECT_EQ(body.back(), ';');
      EXPECT_EQ(RequestsFor(c.path).size(), seen_before) << "the ad request reached the origin";
    } else {
      // Only the status is fixed here; the content type is the origin's affair and differs between
      // the cases.
      EXPECT_EQ(run.out.substr(0, 4), "200 ");
      EXPECT_EQ(body, FileText(root() / "www" / c.origin_file));
      EXPECT_EQ(RequestsFor(c.path).size(), seen_before + 1);
    }
  }
  auto after = Stats();
  EXPECT_EQ(after["ImagesBlocked"] - before["ImagesBlocked"], answered);
  // The banner fetched by POST and the photo. The images the filter supplied itself are not in
  // this count.
  EXPECT_EQ(after["ImagesReceived"] - before["ImagesReceived"], 2u) << "the two GIFs from the origin";
}

TEST_F(WebCurlTest, KeepAliveCarriesEveryFramingAcrossChangesOfTarget) {
  const pagesift::test::NewsPage page = pagesift::test::MakeNewsPage(11, 6 * 1024);
  Serve("news.html", page.body());
  const std::string photo = MakeGif(3, 2, 1);
  Serve("photo.gif", photo);
  const std::string animation = MakeGif(2, 2, 3);
  Serve("anim.gif", animation);
  std::string stopped = animation;
  // A stopped GIF keeps its length and its frames. Only the first letter of the loop extension's
  // identifier changes, so a viewer no longer recognises the request to repeat.
  stopped[animation.find("NETSCAPE")] = 'W';

  // The order makes runs of three, two and one request for alternating hosts, followed by the ad.
  // The ad must stay last for the log check too: it leaves no entry at the origin, and an earlier
  // place would shift the later requests against their steps.
  const struct Step {
    std::string host;
    std::string path;
    std::string want;  // "" for the built-in image
  } steps[] = {
      {"127.0.0.1", "/news.html", page.filtered()},
      {"127.0.0.1", "/chunked/news.html", page.filtered()},
      {"127.0.0.1", "/anim.gif", stopped},
      {"localhost", "/chunked/news.html", page.filtered()},
      {"localhost", "/photo.gif", photo},
      {"127.0.0.1", "/photo.gif", photo},
      // Last: the built-in reply is HTTP/1.0, after which curl speaks 1.0.
      {"localhost", "/ads.example/banner.gif", ""},
  };
  std::vector<std::string> args = {"--write-out", kTransferFormat};
  int n = 0;
  // All steps go into a single curl process, since a connection can be kept open only within one
  // run.
  for (const Step& s : steps) args.insert(args.end(), {"-o", OutFile(++n), Origin(s.host) + s.path});
  const ToolRun run = Curl(args);
  ASSERT_EQ(run.exit_code, 0);
  const auto transfers = Transfers(run.out);
  ASSERT_EQ(transfers.size(), std::size(steps)) << run.out;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].host + steps[i].path);
    EXPECT_EQ(transfers[i].status, 200);
    // Curl talks to the proxy alone, so one connection serves all targets and only the first
    // transfer may open one.
    EXPECT_EQ(transfers[i].connects, i == 0 ? 1 : 0) << "a new client connection";
    const std::string body = FileText(OutFile(static_cast<int>(i) + 1));
    if (steps[i].want.empty())
      EXPECT_EQ(body.size(), kBuiltInImageSize);
    else
      EXPECT_EQ(body, steps[i].want);
  }

  // One upstream connection per run of the same target, each with its Host.
  const auto requests = OriginRequests();
  ASSERT_EQ(requests.size(), std::size(steps) - 1);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].line, "GET " + steps[i].path + " HTTP/1.1");
    EXPECT_EQ(requests[i].Header("Host"), Origin(steps[i].host).substr(7));
    if (i > 0) {
      if (steps[i].host == steps[i - 1].host)
        EXPECT_EQ(requests[i].client_port, requests[i - 1].client_port) << "request " << i;
      else
        EXPECT_NE(requests[i].client_port, requests[i - 1].client_port) << "request " << i;
    }
  }
}

// The numbers are written into the settings as they are and computed by ActionOf, so they must
// stay 0 to 2.
enum class Action : std::uint32_t { kReply = 0, kScramble = 1, kPermit = 2 };

// One privacy header: the names of its two settings, the replacement text, the value curl sends
// and the counters it moves. The replacement must not be longer than the sent value, because
// ExpectHeader subtracts the two lengths.
struct HeaderKind {
  const char* name;
  const char* action_value;
  const char* reply_value;
  const char* reply_text;
  const char* sent;
  const char* blocked_counter;
  const char* permitted_counter;
};

// HeaderArgs and the site key case use fixed positions in this table, so its order matters. The
// Referer names another host than the origin's, as a page's own site would be let through.
constexpr HeaderKind kHeaders[] = {
    {"Referer", "ReferAction", "ReferReply", "no referer", "http://elsewhere.test/story/page.html", "ReferBlocked",
     "ReferPermitted"},
    {"User-Agent", "AgentAction", "AgentReply", "some browser", "KestrelTestBrowser/1.0 (X11; Linux x86_64)",
     "AgentBlocked", "AgentPermitted"},
    {"From", "FromAction", "FromReply", "nobody", "reader@example.test", "FromBlocked", "FromPermitted"},
    {"Cookie", "CookieAction", "CookieReply", "x=0", "id=42; theme=dark", "CookiesBlocked", "CookiesPermitted"},
};

// Curl has options of its own for the agent and the cookie. The text after -b is taken as cookie
// data because it contains an equals sign; without one it would be read as a file name.
std::vector<std::string> HeaderArgs() {
  return {"-H", std::string("Referer: ") + kHeaders[0].sent, "-A", kHeaders[1].sent,
          "-H", std::string("From: ") + kHeaders[2].sent, "-b", kHeaders[3].sent};
}

// How the origin must see one header sent with the action and reply text.
void ExpectHeader(const OriginRequest& request, const HeaderKind& kind, Action action, const std::string& reply) {
  SCOPED_TRACE(kind.name);
  const std::string sent = kind.sent;
  // Referer becomes Weferer and Cookie becomes Wookie.
  std::string scrambled_name = kind.name;
  scrambled_name[0] = 'W';
  switch (action) {
    case Action::kPermit:
      EXPECT_EQ(request.Header(kind.name), sent);
      EXPECT_FALSE(request.Header(scrambled_name));
      break;
    case Action::kReply:
      EXPECT_EQ(request.Header(kind.name), reply + std::string(sent.size() - reply.size(), ' '));
      break;
    case Action::kScramble: {
      EXPECT_FALSE(request.Header(kind.name));
      const auto value = request.Header(scrambled_name);
      ASSERT_TRUE(value);
      // The value keeps its length, but each of its characters must have become a capital letter.
      EXPECT_EQ(value->size(), sent.size());
      EXPECT_EQ(value->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << *value;
      break;
    }
  }
}

// Header i gets action (i + rotation) % 3: three rotations give every header
// every action.
class WebHeaderTest : public WebCurlTest, public ::testing::WithParamInterface<int> {
 public:
  // With rotation 1 the headers get scramble, permit, reply and scramble. The method is public and
  // static because RotationName calls it without a test object.
  static Action ActionOf(std::size_t header, int rotation) {
    return static_cast<Action>((header + static_cast<std::size_t>(rotation)) % 3);
  }
};

TEST_P(WebHeaderTest, PrivacyHeadersAreReplacedScrambledOrPassedAsSet) {
  std::vector<WebSetting> settings;
  // Action and reply text are set for each header, even where the text goes unused, so a permitted
  // or scrambled header also shows that the text is ignored.
  for (std::size_t i = 0; i < std::size(kHeaders); ++i) {
    settings.push_back(Number("Sites\\(Defaults)", kHeaders[i].action_value,
                              static_cast<std::uint32_t>(ActionOf(i, GetParam()))));
    settings.push_back(Text("Sites\\(Defaults)", kHeaders[i].reply_value, kHeaders[i].reply_text));
  }
  ASSERT_NO_FATAL_FAILURE(Apply(settings));
  Serve("page.html", "<p>plain</p>");

  auto before = Stats();
  std::vector<std::string> args = HeaderArgs();
  args.insert(args.end(), {"-o", OutFile(1), Origin() + "/page.html"});
  ASSERT_EQ(Curl(args).exit_code, 0);
  const auto requests = RequestsFor("/page.html");
  ASSERT_EQ(requests.size(), 1u);
  auto after = Stats();
  for (std::size_t i = 0; i < std::size(kHeaders); ++i) {
    const Action action = ActionOf(i, GetParam());
    ExpectHeader(requests[0], kHeaders[i], action, kHeaders[i].reply_text);
    const bool blocked = action != Action::kPermit;
    // One request was sent, so exactly one of the two counters moves, by one. A replaced header
    // counts as blocked just like a scrambled one.
    EXPECT_EQ(after[kHeaders[i].blocked_counter] - before[kHeaders[i].blocked_counter], blocked ? 1u : 0u)
        << kHeaders[i].blocked_counter;
    EXPECT_EQ(after[kHeaders[i].permitted_counter] - before[kHeaders[i].permitted_counter], blocked ? 0u : 1u)
        << kHeaders[i].permitted_counter;
  }
}

std::string RotationName(const ::testing::TestParamInfo<int>& info) {
  // The order follows the values of Action. Rotation 0 gives "ReplyScramblePermitReply"; the names
  // must differ between rotations and hold only characters GoogleTest accepts.
  static const char* const kNames[] = {"Reply", "Scramble", "Permit"};
  std::string name;
  for (std::size_t i = 0; i < std::size(kHeaders); ++i)
    name += kNames[static_cast<int>(WebHeaderTest::ActionOf(i, info.param))];
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rotations, WebHeaderTest, ::testing::Values(0, 1, 2), RotationName);

TEST_F(WebCurlTest, ASiteKeyOverridesTheDefaultsForItsHostOnly) {
  std::vector<WebSetting> settings;
  // The 1 is kScramble. As the default for every header, it shows which of localhost's headers
  // fall back.
  for (const HeaderKind& kind : kHeaders) settings.push_back(Number("Sites\\(Defaults)", kind.action_value, 1));
  settings.push_back(Number("Sites\\localhost", "AgentAction", static_cast<std::uint32_t>(Action::kPermit)));
  settings.push_back(Number("Sites\\localhost", "ReferAction", static_cast<std::uint32_t>(Action::kReply)));
  settings.push_back(Text("Sites\\localhost", "ReferReply", "site says no"));
  ASSERT_NO_FATAL_FAILURE(Apply(settings));
  Serve("page.html", "<p>plain</p>");

  // Both requests have the same path, so this order decides that requests[0] belongs to the
  // address and requests[1] to localhost.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    std::vector<std::string> args = HeaderArgs();
    args.insert(args.end(), {"-o", OutFile(1), Origin(host) + "/page.html"});
    ASSERT_EQ(Curl(args).exit_code, 0);
  }
  const auto requests = RequestsFor("/page.html");
  ASSERT_EQ(requests.size(), 2u);
  for (const HeaderKind& kind : kHeaders) ExpectHeader(requests[0], kind, Action::kScramble, "");
  ExpectHeader(requests[1], kHeaders[0], Action::kReply, "site says no");
  ExpectHeader(requests[1], kHeaders[1], Action::kPermit, "");
  // The site key says nothing about From and Cookie, so they still follow the defaults.
  ExpectHeader(requests[1], kHeaders[2], Action::kScramble, "");
  ExpectHeader(requests[1], kHeaders[3], Action::kScramble, "");
}

TEST_F(WebCurlTest, AnimatedGifArrivesStoppedWhereSet) {
  const std::string animation = MakeGif(4, 4, 3);
  Serve("anim.gif", animation);
  std::string stopped = animation;
  stopped[animation.find("NETSCAPE2.0")] = 'W';
  // A site value of 2 defers to the defaults, while 0 and 1 override them in either direction, as
  // the four rows show.
  constexpr std::uint32_t kInherit = 2;
  const struct Case {
    std::uint32_t defaults;
    std::uint32_t site;  // of localhost
    // The references point at the two local strings above, which outlive the table.
    const std::string& at_address;
    const std::string& at_localhost;
  } cases[] = {
      {1, kInherit, stopped, stopped},
      {0, kInherit, animation, animation},
      {1, 0, stopped, animation},
      {0, 1, animation, stopped},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("defaults " + std::to_string(c.defaults) + ", localhost " + std::to_string(c.site));
    ASSERT_NO_FATAL_FAILURE(Apply({Number("Sites\\(Defaults)", "BlockAnimation", c.defaults),
                                   Number("Sites\\localhost", "BlockAnimation", c.site)}));
    // Each case writes a fresh pair of files, 1 and 2, then 3 and 4, so output left by an earlier
    // case cannot pass for a new one.
    n += 2;
    const ToolRun run =
        Curl({"-o", OutFile(n - 1), Origin() + "/anim.gif", "-o", OutFile(n), Origin("localhost") + "/anim.gif"});
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(FileText(OutFile(n - 1)), c.at_address) << "from 127.0.0.1";
    EXPECT_EQ(FileText(OutFile(n)), c.at_localhost) << "from localhost";
  }
}

}  // namespace
}  // namespace kestrel::vexdrv::test
