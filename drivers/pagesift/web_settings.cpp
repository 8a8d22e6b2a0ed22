/*
 * Holds the web filter's settings as separate atomics, so that readers take them without a lock
 * while a reload rewrites them. ReadSettings collects configuration values in a local
 * DefaultsValues, derives the cookie mode and the default site flags from that one set, stores the
 * results and then refreshes the connections. Texts take another path: they are interned in the
 * pool and just their pointer is exchanged. No lock ties the values together, so a reader during a
 * reload can see some new and some old ones.
 */
#include "pagesift/web_settings.h"

#include <atomic>

#include "pagesift/config_registry.h"
#include "pagesift/reply_pool.h"
#include "pagesift/table_readers.h"

namespace kestrel::pagesift {

namespace {

// Plain words written by the reloads and read by any thread.
struct GlobalSettings {
  // The initial values match what ClearSettings stores; a new member needs a line there as well,
  // or it would survive a clear.
  std::atomic<bool> filter_http{false};
  std::atomic<bool> filter_ads{false};
  std::atomic<bool> filter_privacy{false};
  std::atomic<bool> cookie_assistant{false};
  std::atomic<bool> filter_executable{false};
  std::atomic<bool> executable_assistant{false};
  std::atomic<std::uint32_t> cookie_mode{kCookieModeAsk};
  std::atomic<std::uint32_t> default_flags{0};
  std::atomic<bool> filter_images{false};
  std::atomic<bool> filter_text{false};
  std::atomic<bool> filter_blink{false};
  std::atomic<bool> block_popups{false};
  // Null means that no text is loaded; the accessors then give the built-in one.
  std::atomic<const char*> cookie_reply{nullptr};
  std::atomic<const char*> referer_reply{nullptr};
  std::atomic<const char*> agent_reply{nullptr};
  std::atomic<const char*> from_reply{nullptr};
  std::atomic<const char*> popup_domain{nullptr};
};

GlobalSettings& Globals() {
  static GlobalSettings settings;
  return settings;
}

// Any nonzero number switches on, so a stored 2 counts like 1.
bool ReadFlag(const char* path, const char* name, std::uint32_t default_value) {
  return ReadConfigNumber(path, name, default_value) != 0;
}

// A text into the pool; the previous one stays when the pool has no memory.
void LoadText(const char* key, const char* name, const char* default_text, std::atomic<const char*>& pointer) {
  // The buffer ends with this call, so the pointer that readers get must be the pool's.
  char text[kConfigTextSize];
  ReadConfigText(key, name, default_text, text);
  if (const char* pooled = InternReply(text, pointer.load())) pointer.store(pooled);
}

void LoadReply(const char* name, std::atomic<const char*>& reply) {
  LoadText(kDefaultsKey, name, kDefaultReplyText, reply);
}

// The defaults' values that give their site flags.
struct DefaultsValues {
  bool cookie_assistant;
  bool executable_assistant;
  std::uint32_t cookie_action, refer_action, agent_action, from_action;
  bool tag_script, tag_applet, tag_object;
  bool filter_images, filter_text, block_animation, block_popups, filter_blink;
};

// Step 3 of LoadSettings: 0 sets the block and reply bits, 1 the block bit.
std::uint32_t HeaderBits(std::uint32_t action, std::uint32_t block, std::uint32_t reply) {
  if (action == 0) return block | reply;
  if (action == 1) return block;
  // Any other action, such as 2, leaves the header without a bit.
  return 0;
}

// The assistant outranks the action: with it on, even action 0 gives kCookieModeAsk. With it off,
// 0 and 1 block and the rest permit.
std::uint32_t CookieModeOf(const DefaultsValues& v) {
  if (v.cookie_assistant) return kCookieModeAsk;
  if (v.cookie_action == 0 || v.cookie_action == 1) return kCookieModeBlock;
  return kCookieModePermit;
}

// With nothing configured, ReadSettings passes action 1 for all four headers, the executable
// assistant on, and images, animation and blink on. The result is the four block bits without
// reply bits, no script, applet or object bit, plus kSiteFilterImages, kSiteBlockAnimation and
// kSiteFilterBlink.
std::uint32_t DefaultsFlagsOf(const DefaultsValues& v) {
  std::uint32_t flags = 0;
  switch (CookieModeOf(v)) {
    case kCookieModeBlock:
      flags |= kSiteBlockCookies | (v.cookie_action == 0 ? kSiteReplyCookies : 0);
      break;
    case kCookieModePermit:
      flags |= kSitePermitCookies;
      break;
    // Ask sets neither the block nor the permit bit.
    default:
      break;
  }
  flags |= HeaderBits(v.refer_action, kSiteBlockReferer, kSiteReplyReferer);
  flags |= HeaderBits(v.agent_action, kSiteBlockAgent, kSiteReplyAgent);
  flags |= HeaderBits(v.from_action, kSiteBlockFrom, kSiteReplyFrom);
  // With the assistant off, each tag gets exactly one bit of its pair, remove or permit; with it
  // on, none of the six is set.
  if (!v.executable_assistant) {
    flags |= v.tag_script ? kSiteRemoveScript : kSitePermitScript;
    flags |= v.tag_applet ? kSiteRemoveApplet : kSitePermitApplet;
    flags |= v.tag_object ? kSiteRemoveObject : kSitePermitObject;
  }
  if (v.filter_images) flags |= kSiteFilterImages;
  if (v.filter_text) flags |= kSiteFilterText;
  if (v.block_animation) flags |= kSiteBlockAnimation;
  if (v.block_popups) flags |= kSiteBlockPopups;
  if (v.filter_blink) flags |= kSiteFilterBlink;
  return flags;
}

}  // namespace

// Relaxed loads suffice for a lone word but give no order between settings: two calls can return
// values of different reloads.
bool FilterHttpOn() { return Globals().filter_http.load(std::memory_order_relaxed); }
bool FilterAdsOn() { return Globals().filter_ads.load(std::memory_order_relaxed); }
bool FilterPrivacyOn() { return Globals().filter_privacy.load(std::memory_order_relaxed); }
bool CookieAssistantOn() { return Globals().cookie_assistant.load(std::memory_order_relaxed); }
bool FilterExecutableOn() { return Globals().filter_executable.load(std::memory_order_relaxed); }
bool ExecutableAssistantOn() { return Globals().executable_assistant.load(std::memory_order_relaxed); }
std::uint32_t DefaultCookieMode() { return Globals().cookie_mode.load(std::memory_order_relaxed); }
std::uint32_t DefaultSiteFlags() { return Globals().default_flags.load(std::memory_order_relaxed); }

const char* PopupHostDomain() {
  // One load serves both the test and the result; a second one could return null if ClearSettings
  // ran in between.
  const char* domain = Globals().popup_domain.load();
  return domain ? domain : kDefaultPopupHostDomain;
}

ReplyTexts DefaultReplies() {
  const GlobalSettings& g = Globals();
  const auto text = [](const std::atomic<const char*>& reply) {
    const char* pooled = reply.load();
    return pooled ? pooled : kDefaultReplyText;
  };
  return {text(g.cookie_reply), text(g.referer_reply), text(g.agent_reply), text(g.from_reply)};
}

SiteDefaults DefaultSiteValues() {
  const GlobalSettings& g = Globals();
  // Filled by position and all of one type, so an order unlike that of SiteDefaults would compile
  // and swap settings silently.
  return {g.filter_images.load(), g.filter_text.load(), g.filter_blink.load(), g.block_popups.load()};
}

void LoadDefaultReplies() {
  GlobalSettings& g = Globals();
  LoadReply("CookieReply", g.cookie_reply);
  LoadReply("ReferReply", g.referer_reply);
  LoadReply("AgentReply", g.agent_reply);
  LoadReply("FromReply", g.from_reply);
}

void ClearSettings() {
  GlobalSettings& g = Globals();
  for (auto* flag : {&g.filter_http, &g.filter_ads, &g.filter_privacy, &g.cookie_assistant, &g.filter_executable,
                     &g.executable_assistant, &g.filter_images, &g.filter_text, &g.filter_blink, &g.block_popups})
    flag->store(false);
  g.cookie_mode.store(kCookieModeAsk);
  g.default_flags.store(0);
  for (auto* text : {&g.cookie_reply, &g.referer_reply, &g.agent_reply, &g.from_reply, &g.popup_domain})
    text->store(nullptr);
}

// Callers must keep reloads apart: two at once could leave the flags of one beside the switches of
// the other.
void ReadSettings() {
  GlobalSettings& g = Globals();
  DefaultsValues v{};
  v.cookie_assistant = ReadFlag(kHttpConfigKey, "CookieAssistant", 0);
  v.executable_assistant = ReadFlag(kHttpConfigKey, "ExecutableAssistant", 1);
  // A missing action reads as 1, which blocks the header without a reply text.
  v.cookie_action = ReadConfigByte(kDefaultsKey, "CookieAction", 1);
  v.refer_action = ReadConfigByte(kDefaultsKey, "ReferAction", 1);
  v.agent_action = ReadConfigByte(kDefaultsKey, "AgentAction", 1);
  v.from_action = ReadConfigByte(kDefaultsKey, "FromAction", 1);
  v.tag_script = ReadFlag(kDefaultsKey, "TagScript", 0);
  v.tag_applet = ReadFlag(kDefaultsKey, "TagApplet", 0);
  v.tag_object = ReadFlag(kDefaultsKey, "TagObject", 0);
  v.filter_images = ReadFlag(kDefaultsKey, "FilterImages", 1);
  v.filter_text = ReadFlag(kDefaultsKey, "FilterText", 0);
  v.block_animation = ReadFlag(kDefaultsKey, "BlockAnimation", 1);
  v.block_popups = ReadFlag(kDefaultsKey, "BlockPopups", 0);
  v.filter_blink = ReadFlag(kDefaultsKey, "FilterBlink", 1);

  g.filter_http.store(ReadFlag(kHttpConfigKey, "FilterHTTP", 1));
  g.filter_ads.store(ReadFlag(kHttpConfigKey, "FilterAds", 1));
  g.filter_privacy.store(ReadFlag(kHttpConfigKey, "FilterPrivacy", 0));
  g.filter_executable.store(ReadFlag(kHttpConfigKey, "FilterExecutable", 0));
  g.cookie_assistant.store(v.cookie_assistant);
  g.executable_assistant.store(v.executable_assistant);
  g.filter_images.store(v.filter_images);
  g.filter_text.store(v.filter_text);
  g.filter_blink.store(v.filter_blink);
  g.block_popups.store(v.block_popups);
  g.cookie_mode.store(CookieModeOf(v));
  g.default_flags.store(DefaultsFlagsOf(v));
  LoadText(kHttpConfigKey, "PopupHostDomain", kDefaultPopupHostDomain, g.popup_domain);
  LoadDefaultReplies();
  // Last, so that whatever it reads from these settings is already the new state.
  RefreshConnections();
}

}  // namespace kestrel::pagesift
