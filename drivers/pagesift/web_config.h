// The effective web filter configuration: the switches of "HTTPConfig", the
// site flags, the site records with their patterns and reply texts, and the
// reader count under which the sites and patterns may be used.
//
// Reading rule for every stage: a connection's site, its site flags and its
// reply texts, and every SiteRecord or Pattern reached from them, are used
// only while a ConfigReader lives on the calling thread. Reloads never free
// a table while a reader is inside; they park the new one instead.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

inline constexpr const char* kHttpConfigKey = "HTTPConfig";
inline constexpr const char* kSitesKey = "HTTPConfig\\Sites";
inline constexpr const char* kDefaultsSiteName = "(Defaults)";
inline constexpr const char* kDefaultReplyText = "Field blocked by Kestrel";

// Site names, pattern texts and reply texts: at most 63 bytes and a zero.
inline constexpr std::size_t kConfigTextSize = 64;

// Site flags: the effective settings of a site and of each connection.
inline constexpr std::uint32_t kSiteFilterImages = 0x1;
inline constexpr std::uint32_t kSiteFilterText = 0x2;
inline constexpr std::uint32_t kSiteBlockAnimation = 0x4;
inline constexpr std::uint32_t kSiteBlockCookies = 0x8;
inline constexpr std::uint32_t kSiteBlockReferer = 0x10;
inline constexpr std::uint32_t kSiteBlockAgent = 0x20;
inline constexpr std::uint32_t kSiteBlockFrom = 0x40;
inline constexpr std::uint32_t kSiteReplyCookies = 0x80;  // with kSiteBlockCookies
inline constexpr std::uint32_t kSiteReplyReferer = 0x100;
inline constexpr std::uint32_t kSiteReplyAgent = 0x200;
inline constexpr std::uint32_t kSiteReplyFrom = 0x400;
inline constexpr std::uint32_t kSiteRemoveScript = 0x800;
inline constexpr std::uint32_t kSiteRemoveApplet = 0x1000;
inline constexpr std::uint32_t kSiteRemoveObject = 0x2000;
inline constexpr std::uint32_t kSiteBlockPopups = 0x4000;
inline constexpr std::uint32_t kSiteFilterBlink = 0x8000;
inline constexpr std::uint32_t kSitePermitCookies = 0x10000;
inline constexpr std::uint32_t kSitePermitScript = 0x20000;
inline constexpr std::uint32_t kSitePermitApplet = 0x40000;
inline constexpr std::uint32_t kSitePermitObject = 0x80000;
// Inherited choices; present only while the sites are being read.
inline constexpr std::uint32_t kSiteInheritAnimation = 0x100000;
inline constexpr std::uint32_t kSiteInheritCookies = 0x200000;
inline constexpr std::uint32_t kSiteInheritReferer = 0x400000;
inline constexpr std::uint32_t kSiteInheritAgent = 0x800000;
inline constexpr std::uint32_t kSiteInheritFrom = 0x1000000;
inline constexpr std::uint32_t kSiteInheritScript = 0x2000000;
inline constexpr std::uint32_t kSiteInheritApplet = 0x4000000;
inline constexpr std::uint32_t kSiteInheritObject = 0x8000000;

// The cookie mode of the defaults.
inline constexpr std::uint32_t kCookieModeAsk = 0;
inline constexpr std::uint32_t kCookieModeBlock = 1;
inline constexpr std::uint32_t kCookieModePermit = 2;

// One block or exception pattern.
struct Pattern {
  Pattern* next;
  std::uint32_t depth;  // leading characters that the trie consumes
  std::uint32_t hits;   // raised through CountPatternHit; never reported
  char text[kConfigTextSize];
};

// A site other than "(Defaults)". The reply texts point into the reply
// pool, which lives as long as the module.
struct SiteRecord {
  SiteRecord* next;  // towards shorter names
  SiteRecord* previous;
  Pattern* block;
  Pattern* exceptions;
  std::uint32_t flags;
  char name[kConfigTextSize];
  const char* cookie_reply;
  const char* referer_reply;
  const char* agent_reply;
  const char* from_reply;
};

struct PatternTable;

// The switches of "HTTPConfig" as last read. Plain words: any thread reads
// them without a lock.
bool FilterHttpOn();
bool FilterAdsOn();
bool FilterPrivacyOn();
bool CookieAssistantOn();
bool FilterExecutableOn();
bool ExecutableAssistantOn();
std::uint32_t DefaultCookieMode();  // kCookieMode*
std::uint32_t DefaultSiteFlags();

// The host-name suffix of the hosting service whose forced pop-up test the
// pop-up scan disables: "HTTPConfig" text "PopupHostDomain", at most 63
// bytes, default kDefaultPopupHostDomain.
inline constexpr const char* kDefaultPopupHostDomain = "tripod.com";
const char* PopupHostDomain();

// A connection's site flags and reply texts (ApplySite writes them while
// the connection's own thread may read them).
std::uint32_t SiteFlagsOf(HttpScb* scb);
const char* CookieReplyOf(HttpScb* scb);
const char* RefererReplyOf(HttpScb* scb);
const char* AgentReplyOf(HttpScb* scb);
const char* FromReplyOf(HttpScb* scb);

// Holds the reader count for one scope: the current pattern table, its
// sites and patterns stay alive until the reader leaves. Readers nest (a
// reader inside another on the same thread costs nothing and sees the same
// table); a reader that holds the count waits for no other reader, only for
// a swap already under way. Entering swaps in a parked table when no other
// reader is inside.
class ConfigReader {
 public:
  ConfigReader();
  ~ConfigReader();
  ConfigReader(const ConfigReader&) = delete;
  ConfigReader& operator=(const ConfigReader&) = delete;

  // The current table; null when none could be built.
  const PatternTable* table() const { return table_; }

 private:
  const PatternTable* table_;
};

// Reloads (the control codes call them; each also runs at start).
void LoadSettings();    // 0x85012007, 0x8501200B
void LoadBlockLists();  // 0x8501200F, 0x8501201B
void LoadAll();         // 0x85012027: LoadPorts, LoadSettings, LoadBlockLists

// The first site of the table whose name is a suffix of the host text
// (ended by zero, "/" or ":"); null when none. Call inside a ConfigReader.
const SiteRecord* FindSite(const PatternTable* table, const char* host);

// Copies the site of the connection's host, or the defaults, into the
// connection.
void ApplySite(HttpScb* scb);

// For 0x85012023: 2 when the first matching site permits cookies, 1 when it
// blocks them, 0 otherwise or with no site.
std::uint32_t CookieRuleOf(const char* host);

// Module start and stop: all of the configuration read in order, and all of
// it freed.
void StartConfig();
void StopConfig();

}  // namespace kestrel::pagesift
