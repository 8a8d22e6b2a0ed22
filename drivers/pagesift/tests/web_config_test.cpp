// The switches, the defaults' flags, the site list and its suffix match,
// the reply texts and the cookie rule code.
#include <map>

#include "pagesift/pattern_table.h"
#include "pagesift/site_list.h"
#include "pagesift/tests/config_fixture.h"

namespace kestrel::pagesift::test {
namespace {

using WebConfigTest = ConfigTest;

// With nothing stored the built-in values apply, and a host without a site gets the defaults'
// flags with an empty site name.
TEST_F(WebConfigTest, NothingStoredGivesTheDefaults) {
  Start();
  EXPECT_TRUE(FilterHttpOn());
  EXPECT_TRUE(FilterAdsOn());
  EXPECT_FALSE(FilterPrivacyOn());
  EXPECT_FALSE(CookieAssistantOn());
  EXPECT_FALSE(FilterExecutableOn());
  EXPECT_TRUE(ExecutableAssistantOn());
  EXPECT_EQ(DefaultCookieMode(), kCookieModeBlock);
  EXPECT_EQ(DefaultSiteFlags(), kStoredNothingFlags);
  EXPECT_STREQ(PopupHostDomain(), "tripod.com");
  const Applied a = ApplyTo("www.example.test");
  EXPECT_EQ(a.site, "");
  EXPECT_EQ(a.flags, kStoredNothingFlags);
  for (const std::string& reply : {a.cookie_reply, a.referer_reply, a.agent_reply, a.from_reply})
    EXPECT_EQ(reply, "Field blocked by Kestrel");
  EXPECT_EQ(TableMatchText("/ads/banner.gif", 15), nullptr);
  EXPECT_TRUE(ErrorTexts().empty());
}

// Each case stores a few values and expects the other flags to stay at their defaults. For the
// defaults, CookieAction 0 blocks and replies, while 2 and the unknown 77 permit; in a site's own
// values an unknown action does not permit.
TEST_F(WebConfigTest, StoredSwitchesAndDefaultsGiveTheFlags) {
  const std::string defaults = SiteKey("(Defaults)");
  struct Case {
    const char* title;
    std::vector<std::pair<std::string, std::string>> values;  // key and name, stored as 1 unless given
    std::map<std::string, std::uint32_t> numbers;            // name -> value under the defaults
    std::uint32_t flags;
    std::uint32_t cookie_mode;
  };
  // Unset header actions block without a reply. Among the three header actions stored below, 0
  // adds the reply bit, 5 leaves both agent bits clear and 1 only blocks.
  const std::uint32_t headers = kSiteBlockReferer | kSiteBlockAgent | kSiteBlockFrom;
  const std::uint32_t base = kSiteFilterImages | kSiteBlockAnimation | kSiteFilterBlink;
  const Case cases[] = {
      {"cookies replaced", {}, {{"CookieAction", 0}}, base | headers | kSiteBlockCookies | kSiteReplyCookies,
       kCookieModeBlock},
      {"cookies permitted", {}, {{"CookieAction", 2}}, base | headers | kSitePermitCookies, kCookieModePermit},
      {"cookies of any other action permitted", {}, {{"CookieAction", 77}}, base | headers | kSitePermitCookies,
       kCookieModePermit},
      {"cookie assistant asks", {{kHttpConfigKey, "CookieAssistant"}}, {{"CookieAction", 0}}, base | headers,
       kCookieModeAsk},
      {"three header actions",
       {},
       {{"ReferAction", 0}, {"AgentAction", 5}, {"FromAction", 1}},
       base | kSiteBlockCookies | kSiteBlockReferer | kSiteReplyReferer | kSiteBlockFrom,
       kCookieModeBlock},
      {"tags decide without the assistant",
       {},
       {{"ExecutableAssistant", 0}, {"TagScript", 1}},
       base | headers | kSiteBlockCookies | kSiteRemoveScript | kSitePermitApplet | kSitePermitObject,
       kCookieModeBlock},
      {"page switches",
       {},
       {{"FilterImages", 0}, {"BlockAnimation", 0}, {"FilterBlink", 0}, {"FilterText", 1}, {"BlockPopups", 1}},
       headers | kSiteBlockCookies | kSiteFilterText | kSiteBlockPopups,
       kCookieModeBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Fresh();
    for (const auto& [key, name] : c.values) WriteNumber(key, name, 1);
    // ExecutableAssistant is the one name here that belongs under the main key. Stored as 0, it
    // lets the tag values decide: TagScript 1 removes scripts, and the unset applet and object
    // tags permit.
    for (const auto& [name, value] : c.numbers)
      WriteNumber(name == "ExecutableAssistant" ? kHttpConfigKey : defaults, name, value);
    Start();
    EXPECT_EQ(DefaultSiteFlags(), c.flags) << std::hex << DefaultSiteFlags();
    EXPECT_EQ(DefaultCookieMode(), c.cookie_mode);
    EXPECT_EQ(ApplyTo("host.test").flags, c.flags);
  }
}

TEST_F(WebConfigTest, MasterSwitchesAreRead) {
  // Both values are needed: FilterHTTP is on and FilterPrivacy off by default, so one value alone
  // would agree with some default without being read.
  for (const std::uint32_t value : {0u, 1u}) {
    SCOPED_TRACE(value);
    Fresh();
    for (const char* name : {"FilterHTTP", "FilterAds", "FilterPrivacy", "FilterExecutable"})
      WriteNumber(kHttpConfigKey, name, value);
    WriteText(kHttpConfigKey, "PopupHostDomain", "Pages.Example");
    Start();
    EXPECT_EQ(FilterHttpOn(), value != 0);
    EXPECT_EQ(FilterAdsOn(), value != 0);
    EXPECT_EQ(FilterPrivacyOn(), value != 0);
    EXPECT_EQ(FilterExecutableOn(), value != 0);
    EXPECT_EQ(Hooks().http_filter_on(), value != 0);
    EXPECT_STREQ(PopupHostDomain(), "Pages.Example");
  }
}

TEST_F(WebConfigTest, TheLongestSiteThatIsASuffixWins) {
  // Action 2 marks the sites: the defaults block cookies, so the permit bit on a connection can
  // only come from a matching site.
  for (const char* site : {"shop.test", "a.shop.test", "b.c"}) WriteNumber(SiteKey(site), "CookieAction", 2);
  Start();
  struct Case {
    const char* host;
    const char* site;
  };
  // Without a dot boundary, myshop.test matches shop.test and ab.c matches b.c. The host ends at
  // the first colon or slash, so b.c:8080/x.b.c is compared as b.c. The text hop.test is shorter
  // than shop.test and matches nothing.
  const Case cases[] = {
      {"a.shop.test", "a.shop.test"}, {"b.shop.test", "shop.test"}, {"myshop.test", "shop.test"},
      {"WWW.A.SHOP.TEST", "a.shop.test"}, {"shop.test", "shop.test"}, {"hop.test", ""},
      {"shop.test.evil", ""},         {"b.c", "b.c"},               {"a.b.c", "b.c"},
      {"ab.c", "b.c"},                {"b.c:8080", "b.c"},           {"b.c/path", "b.c"},
      {"b.c:8080/x.b.c", "b.c"},      {"c", ""},                     {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const Applied a = ApplyTo(c.host);
    EXPECT_EQ(a.site, c.site);
    EXPECT_EQ(a.flags & kSitePermitCookies, *c.site ? kSitePermitCookies : 0u);
  }
}

// Two different names of equal length cannot both end the same host, so their order does not
// change which site wins; it only fixes the list.
TEST_F(WebConfigTest, EqualLengthNamesPutTheLaterReadFirst) {
  // Enumeration runs in name order: "xa.test" is read after "aa.test".
  WriteNumber(SiteKey("aa.test"), "CookieAction", 2);
  WriteNumber(SiteKey("xa.test"), "CookieAction", 1);
  WriteNumber(SiteKey("a.test"), "CookieAction", 0);
  Start();
  // The reader must outlive the walk, since the records are sure to stay alive only while it holds
  // the count.
  ConfigReader reader;
  std::vector<std::string> order;
  for (const SiteRecord* s = reader.table()->sites; s; s = s->next) order.push_back(s->name);
  EXPECT_EQ(order, (std::vector<std::string>{"xa.test", "aa.test", "a.test"}));
}

// SiteFlagsFrom is called directly, without Start, so the inherit bits can be seen before the
// defaults take their place.
TEST_F(WebConfigTest, StoredSiteValuesGiveTheirBits) {
  struct Case {
    const char* title;
    SiteValues values;
    std::uint32_t flags;
  };
  // Eight choices inherit and four page switches are off. The switches have no inherit bit, so
  // exactly the eight bits below result.
  const SiteValues inherit_all{2, 255, 255, 255, 255, 255, 255, 255, false, false, false, false};
  const std::uint32_t inherited_all = kSiteInheritAnimation | kSiteInheritCookies | kSiteInheritReferer |
                                      kSiteInheritAgent | kSiteInheritFrom | kSiteInheritScript |
                                      kSiteInheritApplet | kSiteInheritObject;
  const auto with = [&](auto change) {
    SiteValues v = inherit_all;
    change(v);
    return v;
  };
  // A decided choice loses its inherit bit. Asking has no bit of its own: cookie_action 3 clears
  // kSiteInheritCookies and sets neither block nor permit.
  const Case cases[] = {
      {"everything inherited", inherit_all, inherited_all},
      {"animation off", with([](SiteValues& v) { v.block_animation = 0; }), inherited_all & ~kSiteInheritAnimation},
      {"animation on", with([](SiteValues& v) { v.block_animation = 9; }),
       (inherited_all & ~kSiteInheritAnimation) | kSiteBlockAnimation},
      {"cookie reply", with([](SiteValues& v) { v.cookie_action = 0; }),
       (inherited_all & ~kSiteInheritCookies) | kSiteBlockCookies | kSiteReplyCookies},
      {"cookie scramble", with([](SiteValues& v) { v.cookie_action = 1; }),
       (inherited_all & ~kSiteInheritCookies) | kSiteBlockCookies},
      {"cookie permit", with([](SiteValues& v) { v.cookie_action = 2; }),
       (inherited_all & ~kSiteInheritCookies) | kSitePermitCookies},
      {"cookie ask", with([](SiteValues& v) { v.cookie_action = 3; }), inherited_all & ~kSiteInheritCookies},
      {"referer reply, agent permit, from scramble",
       with([](SiteValues& v) {
         // A permitted header has no bit either, so agent_action 2 only clears the inherit bit; 0
         // gives block and reply, 1 gives block alone.
         v.refer_action = 0;
         v.agent_action = 2;
         v.from_action = 1;
       }),
       (inherited_all & ~(kSiteInheritReferer | kSiteInheritAgent | kSiteInheritFrom)) | kSiteBlockReferer |
           kSiteReplyReferer | kSiteBlockFrom},
      {"script removed, applet permitted, object asked",
       with([](SiteValues& v) {
         // Tag values count differently from header actions: 1 removes, 0 permits, and 4 leaves
         // both bits clear, which means ask.
         v.tag_script = 1;
         v.tag_applet = 0;
         v.tag_object = 4;
       }),
       (inherited_all & ~(kSiteInheritScript | kSiteInheritApplet | kSiteInheritObject)) | kSiteRemoveScript |
           kSitePermitApplet},
      {"page switches", with([](SiteValues& v) { v.filter_images = v.filter_text = v.filter_blink = v.block_popups = true; }),
       inherited_all | kSiteFilterImages | kSiteFilterText | kSiteFilterBlink | kSiteBlockPopups},
  };
  for (const Case& c : cases) EXPECT_EQ(SiteFlagsFrom(c.values), c.flags) << c.title << std::hex;
}

// A reply text is the site's own, else the one in the defaults, else the built-in text. The site
// one.test is read before two.test, so the pool keeps the spelling Gone.
TEST_F(WebConfigTest, ReplyTextsComeFromTheSiteOrTheDefaultsAndArePooled) {
  const std::string long_text(100, 'r');
  WriteText(SiteKey("(Defaults)"), "CookieReply", "Defaults cookie");
  WriteText(SiteKey("one.test"), "CookieReply", "Gone");
  WriteText(SiteKey("two.test"), "CookieReply", "GONE");
  WriteText(SiteKey("two.test"), "ReferReply", long_text);
  // Unlike the 100-byte text, which is cut to 63, this one is not used at all; with no FromReply
  // in the defaults, the built-in text remains.
  WriteText(SiteKey("three.test"), "FromReply", std::string(300, 'f'));
  for (const char* site : {"one.test", "two.test", "three.test"})
    for (const char* action : {"CookieAction", "ReferAction", "AgentAction", "FromAction"})
      WriteNumber(SiteKey(site), action, 0);
  Start();
  const Applied one = ApplyTo("one.test");
  const Applied two = ApplyTo("two.test");
  const Applied three = ApplyTo("three.test");
  const Applied none = ApplyTo("zzz.test");
  EXPECT_EQ(one.cookie_reply, "Gone");
  EXPECT_EQ(two.cookie_reply, "Gone");  // equal but for case: one pool entry
  EXPECT_EQ(two.referer_reply, long_text.substr(0, 63));
  EXPECT_EQ(three.from_reply, "Field blocked by Kestrel");
  EXPECT_EQ(three.cookie_reply, "Defaults cookie");
  EXPECT_EQ(none.cookie_reply, "Defaults cookie");
  EXPECT_EQ(none.agent_reply, "Field blocked by Kestrel");
  LoneScb a("one.test"), b("two.test");
  ApplySite(&a.scb);
  ApplySite(&b.scb);
  // CookieReplyOf returns a plain pointer, so this compares addresses: equal texts in two places
  // would not pass.
  EXPECT_EQ(CookieReplyOf(&a.scb), CookieReplyOf(&b.scb));
}

// Only the site counts: other.test answers 0 although the defaults block cookies. Actions 0 and 1
// both answer 1, action 2 answers 2, and the unknown 9 answers 0.
TEST_F(WebConfigTest, CookieRuleCodeAnswersForTheFirstMatchingSite) {
  WriteNumber(SiteKey("ok.test"), "CookieAction", 2);
  WriteNumber(SiteKey("no.test"), "CookieAction", 1);
  WriteNumber(SiteKey("ask.test"), "CookieAction", 9);
  WriteNumber(SiteKey("deep.ok.test"), "CookieAction", 0);
  Start();
  struct Case {
    std::string host;
    std::uint32_t rule;
  };
  // The host x.deep.ok.test:80 loses its port and then meets deep.ok.test, the longer name, so it
  // answers 1 and not the 2 of ok.test.
  const Case cases[] = {
      {"www.ok.test", 2}, {"no.test", 1}, {"ask.test", 0}, {"x.deep.ok.test:80", 1},
      {"other.test", 0},  {"ok.test/a", 2}, {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // The host goes in without a closing zero, so its end has to come from the input length.
    const std::vector<std::uint8_t> input(c.host.begin(), c.host.end());
    const DeviceAnswer a = harness().Control(driver::kCodeHttpCookieRule, input, 4);
    ASSERT_TRUE(a.success);
    std::uint32_t rule = 99;
    std::memcpy(&rule, a.output.data(), sizeof(rule));
    EXPECT_EQ(rule, c.rule);
  }
}

}  // namespace
}  // namespace kestrel::pagesift::test
