// Stored values of the wrong kind or length, overlong names, empty lists,
// a missing defaults key and thousands of sites.
#include <functional>

#include "pagesift/pattern_table.h"
#include "pagesift/site_list.h"
#include "pagesift/tests/config_fixture.h"

namespace kestrel::pagesift::test {
namespace {

using ConfigBadInputTest = ConfigTest;

const std::string kGlobalBlock = BlockKey("(Defaults)");

// Asks the table that is loaded at the moment, so it says something about stored patterns only
// after Start().
bool GlobalMatch(const std::string& text) { return TableMatchText(text.data(), text.size()) != nullptr; }

TEST_F(ConfigBadInputTest, BadValuesGiveDefaultsOrAreSkipped) {
  const std::string name_300(300, 'p');
  // The letter changes exactly at the cut: the 63 characters kept are all q, and no z may survive.
  const std::string name_100 = std::string(63, 'q') + std::string(37, 'z');
  // 37 + 59 + 5 makes 101 characters. The first 63 are 37 x and 26 s, so the kept name has lost
  // its ".test" ending and the host in the check must lack it too.
  const std::string site_100 = std::string(37, 'x') + std::string(59, 's') + ".test";
  struct Case {
    const char* title;
    // Storing and checking are separate steps because the configuration has to be loaded between
    // them.
    std::function<void()> store;
    std::function<void()> check;
  };
  // In the number case 0x102 keeps only 0x02, which reads back as the permit mode.
  const Case cases[] = {
      {"a flag stored as a long text reads as its default",
       [] { WriteText(kHttpConfigKey, "FilterAds", "not a number"); },
       [] { EXPECT_TRUE(FilterAdsOn()); }},
      {"a flag stored as one zero byte is off",
       [] { WriteBytes(kHttpConfigKey, "FilterAds", {0}); },
       [] { EXPECT_FALSE(FilterAdsOn()); }},
      {"a byte stored as a number keeps its low byte",
       [] { WriteNumber(SiteKey("(Defaults)"), "CookieAction", 0x102); },
       [] { EXPECT_EQ(DefaultCookieMode(), kCookieModePermit); }},
      {"pattern data as text is no pattern",
       [] { WriteText(kGlobalBlock, "textad", "1"); },
       [] { EXPECT_FALSE(GlobalMatch("/textad/")); }},
      {"pattern data as bytes counts by its first byte",
       [] {
         // The first byte, 1, makes this a blocking pattern, and the 9 at the end has no effect. A
         // first byte of 2 or no data at all must give no match.
         WriteBytes(kGlobalBlock, "byteads", {1, 0, 0, 9});
         WriteBytes(kGlobalBlock, "exceptad", {2});
         WriteBytes(kGlobalBlock, "emptyad", {});
       },
       [] {
         EXPECT_TRUE(GlobalMatch("/byteads/"));
         EXPECT_FALSE(GlobalMatch("/exceptad/"));
         EXPECT_FALSE(GlobalMatch("/emptyad/"));
       }},
      {"a pattern name too long for the buffer is skipped, the next is read",
       [&] {
         WriteNumber(kGlobalBlock, name_300, 1);
         WriteNumber(kGlobalBlock, "after", 1);
       },
       [&] {
         // 63 is the length at which long patterns are cut, so this asks that the 300-character
         // name was dropped whole, not kept as its first 63 characters.
         EXPECT_FALSE(GlobalMatch(std::string(1, '/').append(63, 'p')));
         EXPECT_TRUE(GlobalMatch("/after/"));
       }},
      {"a long pattern is cut to 63 characters",
       [&] { WriteNumber(kGlobalBlock, name_100, 1); },
       [&] {
         EXPECT_TRUE(GlobalMatch("/" + name_100.substr(0, 63) + "/"));
         // Together with the line above this fixes the length: 63 characters are enough to match
         // and 62 are too few.
         EXPECT_FALSE(GlobalMatch("/" + name_100.substr(0, 62) + "/"));
       }},
      {"an empty pattern name matches nothing",
       [] { WriteNumber(kGlobalBlock, "", 1); },
       [] { EXPECT_FALSE(GlobalMatch("anything at all")); }},
      {"empty block keys give no patterns",
       [] {
         // A failed ASSERT in a lambda leaves only that lambda; the loop below still goes on to
         // Start() and the check.
         ASSERT_TRUE(settings::SettingsEnsureKey(settings::ScopeMachine, kGlobalBlock.c_str()));
         // Creating the Block key also creates its parent, so "shop.test" exists as a site
         // although it has no values.
         ASSERT_TRUE(settings::SettingsEnsureKey(settings::ScopeMachine, BlockKey("shop.test").c_str()));
       },
       [] {
         EXPECT_FALSE(GlobalMatch("/ads/"));
         LoneScb lone("www.shop.test");
         // The record starts zeroed with no site, so the site must be applied before its block
         // patterns can be asked.
         ApplySite(&lone.scb);
         EXPECT_EQ(SiteBlockInUrl(&lone.scb, "http://www.shop.test/ads/"), nullptr);
         EXPECT_EQ(ApplyTo("www.shop.test").site, "shop.test");
       }},
      {"a site name too long for the buffer is skipped, the next is read",
       [] {
         WriteNumber(SiteKey(std::string(255, 'l')), "CookieAction", 2);  // 256 bytes with its zero
         WriteNumber(SiteKey("m.test"), "CookieAction", 2);
       },
       [] {
         // An empty name means that no site record was found and the defaults apply.
         EXPECT_EQ(ApplyTo(std::string(200, 'l')).site, "");
         EXPECT_EQ(ApplyTo("www.m.test").site, "m.test");
       }},
      {"a long site name is cut to 63 characters",
       [&] { WriteNumber(SiteKey(site_100), "CookieAction", 2); },
       [&] { EXPECT_EQ(ApplyTo("www." + site_100.substr(0, 63)).site, site_100.substr(0, 63)); }},
      {"a site with many other values is still read",
       [] {
         // The 70 unknown values are written before the two real ones, which must still be found
         // among them.
         for (int i = 0; i < 70; ++i) WriteNumber(SiteKey("busy.test"), "junk" + std::to_string(i), 1);
         WriteNumber(SiteKey("busy.test"), "CookieAction", 2);
         WriteText(SiteKey("busy.test"), "CookieReply", "busy reply");
       },
       [] {
         EXPECT_TRUE(ApplyTo("busy.test").flags & kSitePermitCookies);
         EXPECT_EQ(ApplyTo("busy.test").cookie_reply, "busy reply");
       }},
      {"no defaults key: the defaults of the table",
       [] { WriteNumber(SiteKey("shop.test"), "ReferAction", 0); },
       [] {
         // Only "shop.test" is stored here, so these flags come from the table's built-in
         // defaults.
         EXPECT_EQ(DefaultSiteFlags(), kStoredNothingFlags);
         EXPECT_EQ(ApplyTo("shop.test").cookie_reply, "Field blocked by Kestrel");
         EXPECT_TRUE(ApplyTo("shop.test").flags & kSiteReplyReferer);
       }},
      {"an empty port list falls back to the default ports",
       [] { ASSERT_TRUE(settings::SettingsEnsureKey(settings::ScopeMachine, "HTTPConfig\\PortList")); },
       [] { EXPECT_TRUE(Driver().ports == nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Several cases write under "(Defaults)" and one needs that key to be absent, so no case may
    // see what an earlier one stored.
    Fresh();
    c.store();
    Start();
    c.check();
    // Bad stored values are tolerated silently: no case may leave an error text.
    EXPECT_TRUE(ErrorTexts().empty());
  }
}

TEST_F(ConfigBadInputTest, ThousandsOfSitesAreReadUpToTheLimit) {
  constexpr int kSites = 1500;
  reg::Key sites = nullptr;
  // Opens the sites key once and creates the 1500 children through that handle. The path has to be
  // the place the settings calls use, or Start() would find no sites.
  ASSERT_EQ(reg::CreateKey(reg::LocalMachine(), std::string("Software\\ZVN\\VEX\\") + kSitesKey, "",
                           reg::kAllAccess, &sites),
            err::kSuccess);
  for (int i = 0; i < kSites; ++i) {
    reg::Key site = nullptr;
    const std::string name = "site" + std::to_string(i) + ".test";
    ASSERT_EQ(reg::CreateKey(sites, name, "", reg::kAllAccess, &site), err::kSuccess);
    const std::uint32_t permit = 2;
    ASSERT_EQ(reg::SetValue(site, "CookieAction", reg::kDword, &permit, sizeof(permit)), err::kSuccess);
    reg::CloseKey(site);
  }
  reg::CloseKey(sites);
  Start();
  std::size_t count = 0;
  {
    // The inner block ends this reader before ApplyTo below opens its own.
    ConfigReader reader;
    for (const SiteRecord* s = reader.table()->sites; s; s = s->next) ++count;
  }
  // Every site must be in the list, so kSites can't be raised above kSiteLimit without changing
  // this check.
  EXPECT_EQ(count, static_cast<std::size_t>(kSites));
  EXPECT_LE(count, kSiteLimit);
  for (const int i : {0, 7, 1234, kSites - 1}) {
    const std::string name = "site" + std::to_string(i) + ".test";
    EXPECT_EQ(ApplyTo("www." + name).site, name);
  }
  // "site1.test" is a suffix too, but the longer name comes first.
  EXPECT_EQ(ApplyTo("x.site11.test").site, "site11.test");
}

}  // namespace
}  // namespace kestrel::pagesift::test
