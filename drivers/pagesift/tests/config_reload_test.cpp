// Reloads by control code while connections are open, the pending table
// while a lookup is inside, and allocation failures during a reload.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "pagesift/pattern_table.h"
#include "pagesift/tests/config_fixture.h"

namespace kestrel::pagesift::test {
namespace {

using ConfigReloadTest = ConfigTest;

// Value names under this key are patterns and the number says what kind: 1 blocks, while a 3
// stored here matches nothing.
const std::string kGlobalBlock = BlockKey("(Defaults)");

// Each call is a lookup of its own. With no other reader inside it already answers from a reloaded
// table, while under an open ConfigReader it still answers from the old one.
bool GlobalMatch(const std::string& text) { return TableMatchText(text.data(), text.size()) != nullptr; }

// Every round makes the same four changes in the settings, sends one code and then checks which of
// the changes took effect. A change that shows up under the wrong code fails as surely as one that
// is missed.
TEST_F(ConfigReloadTest, ReloadCodesReachOpenConnections) {
  struct Case {
    const char* title;
    std::uint32_t code;
    // True when the code rereads the sites and patterns: the shop.test record and the global
    // "adserver".
    bool sites_reread;
    // True when the code rereads FilterAds and the flags that a host without a site of its own
    // gets from "(Defaults)".
    bool settings_reread;
  };
  const Case cases[] = {
      {"settings", driver::kCodeHttpReloadSettings, false, true},
      {"settings, first code", driver::kCodeHttpReloadSettingsFirst, false, true},
      {"block lists", driver::kCodeHttpReloadBlockLists, true, false},
      {"block lists, second code", driver::kCodeHttpReloadBlockListsSecond, true, false},
      {"everything", driver::kCodeHttpReloadAll, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Fresh();
    harness().SetHostName("10.0.0.1", "www.shop.test");
    harness().SetHostName("10.0.0.2", "www.other.test");
    Start();
    const auto shop_id = Open(80, "10.0.0.1");
    const auto other_id = Open(80, "10.0.0.2");
    HttpScb* shop = ScbOf("www.shop.test");
    HttpScb* other = ScbOf("www.other.test");
    ASSERT_TRUE(shop && other);
    // Nothing is stored yet, so any difference found further down comes from the writes and the
    // control code.
    EXPECT_EQ(SiteFlagsOf(shop), kStoredNothingFlags);

    // One write for each thing checked: a site record, the default site flags, a plain setting and
    // a global pattern. "(Defaults)" under SiteKey goes with the settings, but under BlockKey it
    // goes with the block lists.
    WriteNumber(SiteKey("shop.test"), "CookieAction", 2);
    WriteNumber(SiteKey("(Defaults)"), "ReferAction", 0);
    WriteNumber(kHttpConfigKey, "FilterAds", 0);
    WriteNumber(kGlobalBlock, "adserver", 1);
    ControlCode(c.code);

    {
      // The site pointer changes when tables are replaced, so it is compared while a reader holds
      // the current table in place.
      ConfigReader reader;
      EXPECT_EQ(shop->site != nullptr, c.sites_reread);
      EXPECT_EQ(other->site, nullptr);
    }
    EXPECT_EQ((SiteFlagsOf(shop) & kSitePermitCookies) != 0, c.sites_reread);
    EXPECT_EQ((SiteFlagsOf(other) & kSiteReplyReferer) != 0, c.settings_reread);
    // FilterAds was stored as 0, so ads still being filtered means that the settings were not
    // reread.
    EXPECT_EQ(FilterAdsOn(), !c.settings_reread);
    EXPECT_EQ(GlobalMatch("/adserver/x"), c.sites_reread);
    harness().Close(shop_id);
    harness().Close(other_id);
  }
}

TEST_F(ConfigReloadTest, ReloadDuringALookupWaitsForTheNextLookup) {
  harness().SetHostName("10.0.0.1", "www.shop.test");
  WriteNumber(kGlobalBlock, "oldad", 1);
  Start();
  const auto id = Open(80, "10.0.0.1");
  HttpScb* scb = ScbOf("www.shop.test");
  ASSERT_NE(scb, nullptr);
  {
    ConfigReader inside;
    // Kept to compare by address: an equal pointer after the reload shows that the reader's table
    // was not replaced under it.
    const PatternTable* before = inside.table();
    WriteNumber(SiteKey("shop.test"), "CookieAction", 2);
    // The old pattern is deleted and a new one written, so exactly one of "/oldad/" and "/newad/"
    // matches and tells which table answered.
    DeleteKey(kGlobalBlock);
    WriteNumber(kGlobalBlock, "newad", 1);
    // The reader above is still inside, so the newly loaded table has to wait and the connection's
    // site stays null as well.
    LoadBlockLists();
    EXPECT_EQ(inside.table(), before);
    EXPECT_TRUE(GlobalMatch("/oldad/"));  // a nested lookup finds another reader: no swap
    EXPECT_FALSE(GlobalMatch("/newad/"));
    EXPECT_EQ(scb->site, nullptr);
  }
  // The reader has left with its scope, so this lookup is the first that can see the new table.
  EXPECT_TRUE(GlobalMatch("/newad/"));
  EXPECT_FALSE(GlobalMatch("/oldad/"));
  ConfigReader after;
  // The connection was opened before shop.test had a record and was not reopened, so its site can
  // only have come from the reload.
  ASSERT_NE(scb->site, nullptr);
  EXPECT_STREQ(scb->site->name, "shop.test");
  EXPECT_TRUE(SiteFlagsOf(scb) & kSitePermitCookies);
  harness().Close(id);
}

// A key that is gone must load as an empty list. Keeping the earlier patterns would be right after
// a failed build, but not here.
TEST_F(ConfigReloadTest, DeletingEveryGlobalPatternLeavesNone) {
  WriteNumber(kGlobalBlock, "banner", 1);
  WriteNumber(kGlobalBlock, "doubleclick", 1);
  WriteNumber(kGlobalBlock, "ignored", 3);
  Start();
  EXPECT_TRUE(GlobalMatch("http://ad.doubleclick.net/"));
  EXPECT_FALSE(GlobalMatch("/ignored/"));
  DeleteKey(kGlobalBlock);
  ControlCode(driver::kCodeHttpReloadBlockLists);
  EXPECT_FALSE(GlobalMatch("http://ad.doubleclick.net/"));
  EXPECT_FALSE(GlobalMatch("/banner.gif"));
}

TEST_F(ConfigReloadTest, SitePatternsAndExceptionsBelongToTheConnectionsSite) {
  harness().SetHostName("10.0.0.1", "news.shop.test");
  harness().SetHostName("10.0.0.2", "www.other.test");
  WriteNumber(BlockKey("shop.test"), "/promo/", 1);
  WriteNumber(BlockKey("shop.test"), "/promo/keep", 2);
  // Stored with 5, which is neither 1 (block) nor 2 (exception), so both lookups must pass it
  // over.
  WriteNumber(BlockKey("shop.test"), "neither", 5);
  Start();
  const auto shop_id = Open(80, "10.0.0.1");
  const auto other_id = Open(80, "10.0.0.2");
  HttpScb* shop = ScbOf("news.shop.test");
  HttpScb* other = ScbOf("www.other.test");
  ASSERT_TRUE(shop && other);
  struct Case {
    HttpScb* scb;
    const char* url;
    const char* block;
    const char* exception;
  };
  // Matching ignores case, so "/PROMO/" is found by "/promo/". The keep.gif address matches a
  // block and an exception at once, as each lookup reports its own kind. A plain "/promo" lacks
  // the closing slash and matches nothing.
  const Case cases[] = {
      {shop, "http://news.shop.test/PROMO/a.gif", "/promo/", ""},
      {shop, "http://news.shop.test/promo/keep.gif", "/promo/", "/promo/keep"},
      {shop, "http://news.shop.test/neither", "", ""},
      {shop, "http://news.shop.test/promo", "", ""},
      {other, "http://www.other.test/promo/a.gif", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ConfigReader reader;
    const Pattern* block = SiteBlockInUrl(c.scb, c.url);
    const Pattern* exception = SiteExceptionInUrl(c.scb, c.url);
    // The pattern's text is read while the reader is still in scope. A null result is compared as
    // "", which the cases use for no match.
    EXPECT_EQ(block ? block->text : "", std::string(c.block));
    EXPECT_EQ(exception ? exception->text : "", std::string(c.exception));
  }
  harness().Close(shop_id);
  harness().Close(other_id);
}

TEST_F(ConfigReloadTest, AllocationFailuresDuringAReloadNeitherCrashNorLeak) {
  WriteNumber(kGlobalBlock, "banner", 1);
  WriteNumber(kGlobalBlock, "adserver", 1);
  // Two sites, each with a record, a reply text and a pattern, give the load allocations of
  // several kinds to fail.
  for (const char* site : {"a.test", "b.test"}) {
    WriteNumber(SiteKey(site), "CookieAction", 2);
    WriteText(SiteKey(site), "CookieReply", std::string("reply of ") + site);
    WriteNumber(BlockKey(site), "/promo/", 1);
  }
  Start();
  const auto events_before = harness().Events().size();
  // Taken after Start, so the blocks of one fully loaded table are the baseline that each round
  // must return to.
  const auto live_before = kern::PoolStats().live_blocks;
  std::set<std::string> reported;
  // Round n fails the n-th allocation of a load. If a load made 10 allocations, rounds 1 to 10
  // would each fail one, and round 11 would fail none and be the last.
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    const auto failed_before = kern::PoolStats().failed_allocations;
    kern::FailNthAllocation(n);
    LoadBlockLists();
    kern::ClearAllocationFaults();
    // The count of failures stands still once n is past the last allocation of the load, which is
    // what ends the loop.
    const bool reached = kern::PoolStats().failed_allocations != failed_before;
    // A second load without faults must recover completely, whatever the failed one left behind.
    // The block count then shows that neither load leaked.
    LoadBlockLists();
    EXPECT_TRUE(GlobalMatch("/adserver/"));
    EXPECT_EQ(ApplyTo("www.b.test").site, "b.test");
    EXPECT_EQ(kern::PoolStats().live_blocks, live_before);
    if (!reached) break;
  }
  const auto events = harness().Events();
  for (std::size_t i = events_before; i < events.size(); ++i) {
    const auto& a = events[i].arguments;
    // Keeps the subtraction below from wrapping around, since the size is unsigned.
    ASSERT_GE(a.size(), 3u);
    reported.emplace(reinterpret_cast<const char*>(a.data() + 1), a.size() - 3);
  }
  // The set drops repeats, so this asks that each of the three places failed at least once and
  // that no other text was logged.
  EXPECT_EQ(reported, (std::set<std::string>{"LoadPatterns: Memory allocation failure!",
                                             "LoadSublists: Memory allocation failure!",
                                             "BuildTable: Memory allocation failure!"}));
}

// Lookups on several threads while the tables are replaced: every answer
// comes from a whole table, and no table is freed under a reader.
TEST_F(ConfigReloadTest, LookupsRunWhileTablesAreReplaced) {
  WriteNumber(kGlobalBlock, "first", 1);
  WriteNumber(SiteKey("shop.test"), "CookieAction", 2);
  Start();
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      // Each thread applies the site to a record of its own, so the threads share only the tables.
      LoneScb lone("www.shop.test");
      while (!done.load()) {
        // One reader spans the whole pass, so the pattern and the site found stay valid until they
        // have been compared.
        ConfigReader reader;
        // The 14 characters hold both patterns, and every loaded table has one of them. No match
        // at all would mean a lookup in an incomplete table.
        const Pattern* found = TableMatchText("/first/second/", 14);
        if (!found || (std::strcmp(found->text, "first") != 0 && std::strcmp(found->text, "second") != 0)) ++bad;
        ApplySite(&lone.scb);
        if (!lone.scb.site || std::strcmp(lone.scb.site->name, "shop.test") != 0) ++bad;
        if (CookieRuleOf("www.shop.test") != 2) ++bad;
      }
    });
  }
  for (int round = 0; round < 12; ++round) {
    DeleteKey(kGlobalBlock);
    // Even rounds store "second" and odd ones "first". The last round is 11, so "first" is what
    // must match at the end.
    WriteNumber(kGlobalBlock, round % 2 ? "first" : "second", 1);
    LoadBlockLists();
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(GlobalMatch("/first/"));
}

TEST_F(ConfigReloadTest, AFailedBuildKeepsThePreviousTable) {
  WriteNumber(kGlobalBlock, "banner", 1);
  Start();
  // "banner" stays stored and would match in either table, so only "tracker" tells the old table
  // from a new one.
  WriteNumber(kGlobalBlock, "tracker", 1);
  kern::FailAllAllocations();
  LoadBlockLists();
  kern::ClearAllocationFaults();
  EXPECT_TRUE(GlobalMatch("/banner/"));
  EXPECT_FALSE(GlobalMatch("/tracker/"));
}

// Readers held on more threads than there are CPUs, so that they share
// counts and most leave from another CPU than they entered on: the reload
// waits for the last of them, and each keeps the old table.
TEST_F(ConfigReloadTest, AReloadWaitsForTheLastReaderOfManyThreads) {
  constexpr int kThreads = 40;
  WriteNumber(kGlobalBlock, "oldad", 1);
  Start();
  std::mutex lock;
  std::condition_variable changed;
  int inside = 0;
  int released = 0;  // threads below this number may leave
  std::vector<int> kept_old(kThreads, 0);  // what a lookup inside found on leaving
  std::vector<std::thread> readers;
  for (int i = 0; i < kThreads; ++i) {
    readers.emplace_back([&, i] {
      // Entered before the thread counts itself, so inside == kThreads means that every reader is
      // in. It is also destroyed after the lock guard, so the lookups below run with it still
      // held.
      ConfigReader reader;
      std::unique_lock guard(lock);
      ++inside;
      changed.notify_all();
      changed.wait(guard, [&] { return released > i; });
      kept_old[i] = GlobalMatch("/oldad/") && !GlobalMatch("/newad/");
    });
  }
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return inside == kThreads; });
  }
  DeleteKey(kGlobalBlock);
  WriteNumber(kGlobalBlock, "newad", 1);
  LoadBlockLists();
  {
    std::lock_guard guard(lock);
    // Lets threads 0 to 38 leave; thread 39 stays and alone must hold the new table back.
    released = kThreads - 1;
  }
  changed.notify_all();
  // Joining, rather than just notifying, makes sure that these readers have really left before the
  // table is checked.
  for (int i = 0; i < kThreads - 1; ++i) readers[i].join();
  EXPECT_TRUE(GlobalMatch("/oldad/")) << "one reader is still inside";
  EXPECT_FALSE(GlobalMatch("/newad/"));
  {
    std::lock_guard guard(lock);
    released = kThreads;
  }
  changed.notify_all();
  readers.back().join();
  EXPECT_TRUE(GlobalMatch("/newad/"));
  EXPECT_FALSE(GlobalMatch("/oldad/"));
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(kept_old[i]) << i;
}

}  // namespace
}  // namespace kestrel::pagesift::test
