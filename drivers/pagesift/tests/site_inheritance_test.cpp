// Inherited site choices: from the shortest other site whose name is a
// suffix, when it inherits none of the group's choices; else the defaults.
#include <map>

#include "pagesift/tests/config_fixture.h"

namespace kestrel::pagesift::test {
namespace {

using SiteInheritanceTest = ConfigTest;

using Values = std::map<std::string, std::uint32_t>;

const Values kAllHeaders = {{"CookieAction", 0}, {"ReferAction", 1}, {"AgentAction", 2}, {"FromAction", 0}};
// The bits kAllHeaders gives: action 0 for cookies and From sets both the block and the reply bit,
// 1 for Referer sets the block bit alone, and 2 for the agent adds no bit. The two constants have
// to change together.
constexpr std::uint32_t kAllHeadersBits =
    kSiteBlockCookies | kSiteReplyCookies | kSiteBlockReferer | kSiteBlockFrom | kSiteReplyFrom;
// The defaults block all four headers and reply to none, so the reply bits and the agent bit show
// whether a result came from the parent or from here.
constexpr std::uint32_t kDefaultHeaderBits = kSiteBlockCookies | kSiteBlockReferer | kSiteBlockAgent | kSiteBlockFrom;
// What every site takes from the defaults' page switches at load time.
constexpr std::uint32_t kPageBits = kSiteFilterImages | kSiteFilterBlink;

// The first map is taken by value, so the shared constants stay as they are; where both maps have
// a name, the second one wins.
Values With(Values values, const Values& more) {
  for (const auto& [name, value] : more) values[name] = value;
  return values;
}

TEST_F(SiteInheritanceTest, InheritedChoicesAreResolved) {
  struct Case {
    const char* title;
    std::vector<std::pair<std::string, Values>> sites;
    const char* host;
    std::uint32_t flags;
    const char* cookie_reply;
  };
  // Sets each choice of the content group, as a parent must to pass any on. The 1s remove script
  // and object, the 0 permits the applet, and BlockAnimation 0 takes away the bit the other cases
  // expect.
  const Values content = {{"TagScript", 1}, {"TagApplet", 0}, {"TagObject", 1}, {"BlockAnimation", 0}};
  // Headers and content are resolved apart: in the first case the child takes the parent's headers
  // but not its TagScript, as the parent leaves other content choices open. A suffix is compared
  // as plain text, so "hop.test" is a parent of "shop.test", and "test" wins over "shop.test"
  // because it is shorter, which gives the permitted cookies of action 2.
  const Case cases[] = {
      {"headers from a parent that sets them all",
       {{"shop.test", With(kAllHeaders, {{"TagScript", 1}})}, {"a.shop.test", {}}},
       "a.shop.test", kPageBits | kAllHeadersBits | kSiteBlockAnimation, "Parent"},
      {"a parent that inherits one header gives way to the defaults",
       {{"shop.test", {{"CookieAction", 0}}}, {"a.shop.test", {}}},
       "a.shop.test", kPageBits | kDefaultHeaderBits | kSiteBlockAnimation, "Field blocked by Kestrel"},
      {"own choices stay: a permitted Referer under a blocking parent",
       {{"shop.test", kAllHeaders}, {"a.shop.test", {{"ReferAction", 2}}}},
       "a.shop.test", kPageBits | (kAllHeadersBits & ~kSiteBlockReferer) | kSiteBlockAnimation, "Parent"},
      {"the shortest suffix is the parent",
       {{"test", With(kAllHeaders, {{"CookieAction", 2}})}, {"shop.test", With(kAllHeaders, {{"CookieAction", 1}})},
        {"a.shop.test", {}}},
       "a.shop.test", kPageBits | (kAllHeadersBits & ~(kSiteBlockCookies | kSiteReplyCookies)) | kSitePermitCookies |
           kSiteBlockAnimation,
       "Parent"},
      {"a parent without a dot boundary", {{"hop.test", kAllHeaders}, {"shop.test", {}}}, "shop.test",
       kPageBits | kAllHeadersBits | kSiteBlockAnimation, "Parent"},
      {"content choices from the parent", {{"shop.test", content}, {"a.shop.test", {}}}, "a.shop.test",
       kPageBits | kDefaultHeaderBits | kSiteRemoveScript | kSitePermitApplet | kSiteRemoveObject,
       "Field blocked by Kestrel"},
      {"content: a parent that inherits one gives way to the defaults",
       {{"shop.test", {{"TagScript", 1}}}, {"a.shop.test", {}}},
       "a.shop.test", kPageBits | kDefaultHeaderBits | kSiteBlockAnimation, "Field blocked by Kestrel"},
      {"no parent: the defaults", {{"a.shop.test", {{"TagApplet", 1}}}}, "a.shop.test",
       kPageBits | kDefaultHeaderBits | kSiteBlockAnimation | kSiteRemoveApplet, "Field blocked by Kestrel"},
      {"the parent itself is resolved from the defaults", {{"shop.test", {{"TagScript", 1}}}, {"a.shop.test", {}}},
       "shop.test", kPageBits | kDefaultHeaderBits | kSiteBlockAnimation | kSiteRemoveScript,
       "Field blocked by Kestrel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Fresh();
    for (const auto& [site, values] : c.sites) {
      // The key is made even for a site with no values, since otherwise nothing would be written
      // for it and the child would not exist as a site.
      ASSERT_TRUE(settings::SettingsEnsureKey(settings::ScopeMachine, SiteKey(site).c_str()));
      for (const auto& [name, value] : values) WriteNumber(SiteKey(site), name, value);
      // Only a site with its own cookie choice gets this text, so the reply seen later tells
      // whether the cookie choice came from a parent or from the defaults.
      if (values.count("CookieAction")) WriteText(SiteKey(site), "CookieReply", "Parent");
    }
    // Comes after all the writes, because the choices are resolved from the settings present at
    // load time.
    Start();
    const Applied a = ApplyTo(c.host);
    // Inheritance fills in the child's choices, but the site applied is still the child, not its
    // parent.
    EXPECT_EQ(a.site, c.host);
    EXPECT_EQ(a.flags, c.flags) << std::hex << a.flags << " " << c.flags;
    EXPECT_EQ(a.cookie_reply, c.cookie_reply);
  }
}

TEST_F(SiteInheritanceTest, PageSwitchesDefaultToTheDefaultsAtLoadTime) {
  // The defaults and own.test hold opposite values for both switches, so each expected mask can
  // come from only one of them.
  WriteNumber(SiteKey("(Defaults)"), "FilterImages", 0);
  WriteNumber(SiteKey("(Defaults)"), "FilterText", 1);
  WriteNumber(SiteKey("own.test"), "FilterImages", 1);
  WriteNumber(SiteKey("own.test"), "FilterText", 0);
  // An unrelated choice, written so that the site exists while both of its page switches stay
  // unset.
  WriteNumber(SiteKey("plain.test"), "CookieAction", 1);
  Start();
  EXPECT_EQ(ApplyTo("own.test").flags & (kSiteFilterImages | kSiteFilterText), kSiteFilterImages);
  EXPECT_EQ(ApplyTo("plain.test").flags & (kSiteFilterImages | kSiteFilterText), kSiteFilterText);
}

}  // namespace
}  // namespace kestrel::pagesift::test
