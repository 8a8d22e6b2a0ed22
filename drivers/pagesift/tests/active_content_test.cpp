// The active content filter on an in-process core: SCRIPT, APPLET and
// OBJECT removed, permitted or put to the user, the pop-up cleaning of
// permitted scripts, BLINK tags, and elements held across chunks.
#include "pagesift/scb_queue.h"
#include "pagesift/tests/page_fixture.h"

namespace kestrel::pagesift::test {
namespace {

constexpr const char* kPage = "http://news.test/news.html";

// The body with each of the parts replaced by spaces.
std::string WithBlanks(std::string body, const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    const auto at = body.find(part);
    EXPECT_NE(at, std::string::npos) << part;
    if (at != std::string::npos) body.replace(at, part.size(), Blanked(part));
  }
  return body;
}

std::vector<std::size_t> Ones(std::size_t n) { return std::vector<std::size_t>(n, 1); }

class ActiveContentTest : public PageTest {
 protected:
  // FilterExecutable on, decisions by the defaults' Tag* values.
  void ByTags(std::uint32_t script, std::uint32_t applet, std::uint32_t object) {
    Config("FilterExecutable", 1);
    Config("ExecutableAssistant", 0);
    Defaults("TagScript", script);
    Defaults("TagApplet", applet);
    Defaults("TagObject", object);
  }
};

struct ElementCase {
  const char* name;
  std::string element;
  bool executable;       // FilterExecutable
  std::uint32_t tags[3];  // TagScript, TagApplet, TagObject
  bool removed;
  const char* what;      // event texts when removed
  const char* why;
};

void PrintTo(const ElementCase& c, std::ostream* os) { *os << c.name; }

const std::string kScript = "<script language=\"JavaScript\">document.write(\"<b>hi</b>\");</script>";
const std::string kApplet = "<APPLET code=\"Ticker.class\" width=300><param name=a value=b></APPLET>";
const std::string kObject = "<object classid=\"clsid:1\"><param name=x></object>";

const ElementCase kElements[] = {
    {"ScriptRemoved", kScript, true, {1, 0, 0}, true, "весь тег SCRIPT  ", "блокируются все скрипты"},
    {"ScriptPermitted", kScript, true, {0, 1, 1}, false, "", ""},
    {"ScriptWithFilterOff", kScript, false, {1, 1, 1}, false, "", ""},
    {"AppletRemoved", kApplet, true, {0, 1, 0}, true, "весь тег APPLET  ", "блокируются все апплеты"},
    {"AppletPermitted", kApplet, true, {1, 0, 1}, false, "", ""},
    {"ObjectRemoved", kObject, true, {0, 0, 1}, true, "весь тег OBJECT  ", "блокируются все ActiveX "},
    {"ObjectPermitted", kObject, true, {1, 1, 0}, false, "", ""},
};

class ElementDecisionTest : public ActiveContentTest, public ::testing::WithParamInterface<ElementCase> {};

TEST_P(ElementDecisionTest, SameLengthAtEveryCut) {
  const ElementCase& c = GetParam();
  const std::string body = "<p>before</p>" + c.element + "<p>after</p>";
  const std::string want = c.removed ? WithBlanks(body, {c.element}) : body;
  for (const auto& plan : {std::vector<std::size_t>{}, Ones(LengthReply(body).size()), std::vector<std::size_t>{70, 5, 9}}) {
    Renew();
    Config("FilterExecutable", c.executable ? 1 : 0);
    Config("ExecutableAssistant", 0);
    Defaults("TagScript", c.tags[0]);
    Defaults("TagApplet", c.tags[1]);
    Defaults("TagObject", c.tags[2]);
    Load();
    EXPECT_EQ(Serve("news.test", LengthReply(body), plan), LengthReply(want));
    std::vector<EventText> events;
    if (c.removed) events.push_back(Removal(c.what, kPage, c.why));
    EXPECT_EQ(Removals(), events);
  }
}

INSTANTIATE_TEST_SUITE_P(Elements, ElementDecisionTest, ::testing::ValuesIn(kElements),
                         [](const auto& info) { return std::string(info.param.name); });

// A script is held whole however long it is; an object only within the
// hold limit, after which it goes unchanged.
TEST_F(ActiveContentTest, HoldLimitAppliesToObjectsNotScripts) {
  ByTags(1, 0, 1);
  Load();
  const std::string filler(3000, 'x');
  const std::string script = "<script>var s = \"" + filler + "\";</script>";
  const std::string object = "<object data=\"" + filler + "\"></object>";
  const std::string body = script + "<p>" + object;
  const std::string got = Serve("news.test", LengthReply(body), std::vector<std::size_t>(60, 100));
  EXPECT_EQ(got, LengthReply(WithBlanks(body, {script})));
  EXPECT_EQ(Removals().size(), 1u);
}

// A script that never ends is given up at the bound and then passes.
TEST_F(ActiveContentTest, EndlessScriptIsReleasedAtTheBound) {
  ByTags(1, 0, 0);
  Load();
  const std::string body = "<script>" + std::string(kScriptHoldLimitBytes + 20000, 'y');
  const auto id = Visit("news.test");
  harness().Receive(id, LengthReply(body), std::vector<std::size_t>(300, 1000));
  const std::string got = harness().Released(id);
  EXPECT_EQ(got, LengthReply(body).substr(0, got.size()));
  EXPECT_GT(got.size(), static_cast<std::size_t>(kScriptHoldLimitBytes));
  EXPECT_LE(harness().LentBlocks(id), 3u);
  EXPECT_TRUE(Removals().empty());
}

// The page stops at its first script until the user answers; other
// connections flow meanwhile. Removal blanks the held script in the pump's
// next pass; permission runs the pop-up cleaning there.
TEST_F(ActiveContentTest, AssistantHoldsThePageUntilTheAnswer) {
  const std::string call = "window.open('ad.html')";
  const std::string script = "<script>var w = " + call + ";</script>";
  std::string cleaned = script;
  cleaned.replace(script.find(call), call.size(), "new Object()" + std::string(call.size() - 12, ' '));
  for (const std::uint32_t answer : {0u, 1u}) {
    Renew();
    Config("FilterExecutable", 1);
    Config("ExecutableAssistant", 1);
    Defaults("BlockPopups", 1);
    Load();
    const std::string body = "<p>a</p>" + script + "<p>b</p>";
    const auto page = Visit("news.test");
    harness().Receive(page, LengthReply(body), {90, 20});
    EXPECT_LE(harness().Released(page).size(), LengthReply("<p>a</p>").size()) << "released past the script";
    ASSERT_EQ(AlertsOf(10012).size(), 1u);

    const std::string other = LengthReply("<p>other</p>");
    EXPECT_EQ(Serve("other.test", other), other);

    ASSERT_EQ(harness().AnswerAlert(0, answer), 0u);
    const std::string want = "<p>a</p>" + (answer == 1 ? cleaned : Blanked(script)) + "<p>b</p>";
    EXPECT_EQ(harness().Released(page), LengthReply(want));
    const char* why = answer == 1 ? "всплывающее   окно" : "блокируются все скрипты";
    ASSERT_EQ(Removals().size(), 1u);
    EXPECT_EQ(Removals()[0].texts[2], why);
  }
}

struct Replacement {
  std::string from;
  std::string to;  // padded with spaces to the length of from
};

struct PopupCase {
  const char* name;
  std::string host;
  std::string script;                 // the whole element
  std::vector<Replacement> changes;   // none: unchanged
  std::vector<std::string> reported;  // call texts or SRC values, in order
  std::uint32_t block_popups = 1;
};

void PrintTo(const PopupCase& c, std::ostream* os) { *os << c.name; }

std::string Changed(std::string text, const std::vector<Replacement>& changes) {
  for (const auto& [from, to] : changes) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to + std::string(from.size() - to.size(), ' '));
  }
  return text;
}

const std::string kOldPop = "if (oldPop.location.href != urlOfNewPop)";
const std::string kCondition = kOldPop.substr(4, kOldPop.size() - 5);

const PopupCase kPopups[] = {
    {"CallWithTwoArguments", "news.test", "<script>w = window.open(\"pop.html\", \"x\");</script>",
     {{"window.open(\"pop.html\", \"x\")", "new Object()"}}, {"window.open(\"pop.html\", \"x\")"}},
    {"NestedParenthesesAndBlanks", "news.test", "<script>window.open\t(f(\"a\"),\r\ng(1, (2)))</script>",
     {{"window.open\t(f(\"a\"),\r\ng(1, (2)))", "new Object()"}}, {"window.open (f(\"a\"),  g(1, (2)))"}},
    {"TwoCalls", "news.test", "<SCRIPT>window.open('a');WINDOW.OPEN('bb')</SCRIPT>",
     {{"window.open('a')", "new Object()"}, {"WINDOW.OPEN('bb')", "new Object()"}},
     {"window.open('a')", "WINDOW.OPEN('bb')"}},
    {"UnbalancedCallLeftAlone", "news.test", "<script>window.open((\"a\"); x = 1;</script>", {}, {}},
    {"NameWithoutCall", "news.test", "<script>var f = window.opener;</script>", {}, {}},
    {"AdSourceBlanked", "news.test", "<script src=\"http://adserver.test/a.js\">f()</script>",
     {{"src=\"http://adserver.test/a.js\"", ""}}, {"http://adserver.test/a.js"}},
    {"SourceWithoutPattern", "news.test", "<script src=\"/lib.js\"></script>", {}, {}},
    {"TestOnAnotherHost", "news.test", "<script>" + kOldPop + " { x(); }</script>", {}, {}},
    {"TestOnTheHostingDomain", "members.tripod.com", "<script>" + kOldPop + " { x(); }</script>",
     {{kCondition, "0"}}, {}},
    {"NothingWithoutBlockPopups", "news.test", "<script src=\"http://adserver.test/a.js\">window.open('a')</script>",
     {}, {}, 0},
};

class PopupScanTest : public ActiveContentTest, public ::testing::WithParamInterface<PopupCase> {};

TEST_P(PopupScanTest, PermittedScriptCleaned) {
  const PopupCase& c = GetParam();
  ByTags(0, 0, 0);
  Defaults("BlockPopups", c.block_popups);
  Global("adserver");
  Load();
  const std::string body = "<p>x</p>" + c.script + "<p>y</p>";
  const std::string want = Changed(body, c.changes);
  EXPECT_EQ(Serve(c.host, LengthReply(body), {75, 3}), LengthReply(want));
  std::vector<EventText> events;
  const std::string page = "http://" + c.host + "/news.html";
  for (const auto& text : c.reported)
    events.push_back(text.starts_with("http") ? Removal(text, page, "adserver")
                                              : Removal(text, page, "всплывающее   окно"));
  EXPECT_EQ(Removals(), events);
}

INSTANTIATE_TEST_SUITE_P(Popups, PopupScanTest, ::testing::ValuesIn(kPopups),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ActiveContentTest, SiteExceptionKeepsTheSource) {
  ByTags(0, 0, 0);
  Defaults("BlockPopups", 1);
  Global("adserver");
  SitePattern("news.test", "adserver.test/ok", 2);
  SiteValue("news.test", "BlockPopups", 1);
  Load();
  const std::string body = "<script src=\"http://adserver.test/ok.js\"></script>";
  EXPECT_EQ(Serve("news.test", LengthReply(body)), LengthReply(body));
  EXPECT_TRUE(Removals().empty());
}

TEST_F(ActiveContentTest, BlinkStartTagsVanish) {
  for (const std::uint32_t blink : {1u, 0u}) {
    Renew();
    Defaults("FilterBlink", blink);
    Load();
    const std::string body = "<p><blink>news</blink> and <BLINK >more</BLINK></p>";
    const std::string want = blink ? WithBlanks(body, {"<blink>", "<BLINK >"}) : body;
    EXPECT_EQ(Serve("news.test", LengthReply(body), {80, 1, 1, 1}), LengthReply(want));
  }
}

// A removed applet that spans chunks keeps its chunk-size lines, and the
// chunks after it are still followed: a BLINK there is removed and the next
// reply on the connection is read. (A tag name cut by a chunk-size line is
// not recognized, so the cuts here fall between tags.)
TEST_F(ActiveContentTest, ChunkedAppletKeepsTheChunking) {
  const std::string applet = "<applet code=\"a.class\">" + std::string(120, 'p') + "</applet>";
  const std::string body = "<p>" + applet + "<p>" + std::string(50, 'q') + "<blink>x</blink>";
  const std::string want = WithBlanks(body, {applet, "<blink>"});
  for (const auto& sizes : {std::vector<std::size_t>{10, 7, 40}, std::vector<std::size_t>{30, 50}, std::vector<std::size_t>{200}}) {
    Renew();
    ByTags(0, 1, 0);
    Defaults("FilterBlink", 1);
    Load();
    const std::string second = LengthReply("<blink>y");
    const std::string got = Serve("news.test", ChunkedReply(body, sizes) + second, {33, 1, 1, 60});
    EXPECT_EQ(got, ChunkedReply(want, sizes) + LengthReply("       y"));
    EXPECT_EQ(Removals().size(), 1u);
  }
}

// Pop-up cleaning inside a chunked script never overwrites a chunk-size line.
TEST_F(ActiveContentTest, ChunkedScriptCallAcrossAChunkStays) {
  ByTags(0, 0, 0);
  Defaults("BlockPopups", 1);
  Load();
  const std::string body = "<script>a = window.open('one'); b = window.open('two');</script>";
  // Cut so that the second call straddles a chunk boundary.
  const std::size_t cut = body.find("'two'") + 2;
  const std::string got = Serve("news.test", ChunkedReply(body, {cut, 100}));
  const std::string want = Changed(body, {{"window.open('one')", "new Object()"}});
  EXPECT_EQ(got, ChunkedReply(want, {cut, 100}));
}

}  // namespace
}  // namespace kestrel::pagesift::test
