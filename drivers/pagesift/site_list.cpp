/*
 * Turns the configured sites into a linked list of records that a host lookup can walk from the
 * front. LoadSublists reads the default reply texts, then builds one record per subkey with
 * ReadSite and links it in by name length, so the first matching name is also the longest.
 * ReadSite packs the stored numbers into flag bits, in which an undecided choice is marked by its
 * inherited bit. Once the list is complete, ResolveInheritance replaces those bits with a parent's
 * choices or the defaults. An allocation failure on the way discards the whole list.
 */
#include "pagesift/site_list.h"

#include <cstring>
#include <string>

#include "pagesift/block_patterns.h"
#include "pagesift/config_registry.h"
#include "pagesift/driver_state.h"
#include "pagesift/filter_events.h"
#include "pagesift/reply_pool.h"
#include "pagesift/text_compare.h"
#include "pagesift/web_settings.h"

namespace kestrel::pagesift {

namespace {

// Both values double as the fallback for a missing entry, so a site that stores nothing for a
// choice inherits it.
constexpr std::uint32_t kInherit = 255;
constexpr std::uint32_t kInheritAnimation = 2;

// One inheritable choice: its inherited bit, the bits it decides, and the
// reply text it carries (-1: none).
struct Choice {
  std::uint32_t inherited;
  std::uint32_t bits;
  int reply;
};

// The last column indexes ReplySlot and the four-element reply arrays, so cookie, referer, agent,
// from must keep the same order in all of them.
constexpr Choice kHeaderChoices[] = {
    {kSiteInheritCookies, kSiteBlockCookies | kSiteReplyCookies | kSitePermitCookies, 0},
    {kSiteInheritReferer, kSiteBlockReferer | kSiteReplyReferer, 1},
    {kSiteInheritAgent, kSiteBlockAgent | kSiteReplyAgent, 2},
    {kSiteInheritFrom, kSiteBlockFrom | kSiteReplyFrom, 3},
};
constexpr Choice kContentChoices[] = {
    {kSiteInheritAnimation, kSiteBlockAnimation, -1},
    {kSiteInheritScript, kSiteRemoveScript | kSitePermitScript, -1},
    {kSiteInheritApplet, kSiteRemoveApplet | kSitePermitApplet, -1},
    {kSiteInheritObject, kSiteRemoveObject | kSitePermitObject, -1},
};

// Derived from the table, so a choice added there also joins the group test in ResolveInheritance.
template <std::size_t N>
constexpr std::uint32_t InheritedMask(const Choice (&choices)[N]) {
  std::uint32_t mask = 0;
  for (const Choice& c : choices) mask |= c.inherited;
  return mask;
}

constexpr std::uint32_t kHeaderInherited = InheritedMask(kHeaderChoices);
constexpr std::uint32_t kContentInherited = InheritedMask(kContentChoices);

// Valid for 0 to 3 only; Inherit filters out -1 before calling.
const char** ReplySlot(SiteRecord* site, int reply) {
  const char** slots[] = {&site->cookie_reply, &site->referer_reply, &site->agent_reply, &site->from_reply};
  return slots[reply];
}

// Takes the inherited choices of one group from a source's flags and texts.
template <std::size_t N>
void Inherit(SiteRecord* site, const Choice (&choices)[N], std::uint32_t source_flags,
             const char* const source_replies[4]) {
  for (const Choice& c : choices) {
    if (!(site->flags & c.inherited)) continue;
    // Clearing the inherited bit marks the choice as settled, so a later call passes over it. The
    // OR is enough because SiteFlagsFrom sets none of a choice's deciding bits together with its
    // inherited bit.
    site->flags = (site->flags & ~c.inherited) | (source_flags & c.bits);
    // The text travels with the choice and replaces the one ReadSite stored for this site.
    if (c.reply >= 0) *ReplySlot(site, c.reply) = source_replies[c.reply];
  }
}

// Searched from the shortest names towards the site itself.
const SiteRecord* ParentOf(const SiteRecord* site, const SiteRecord* tail) {
  // Stopping at the site limits the search to records behind it, whose names are no longer than
  // its own. With a.b.test, b.test and test listed, the parent of a.b.test is test, not b.test.
  for (const SiteRecord* other = tail; other && other != site; other = other->previous)
    if (EndsWithFolded(site->name, other->name)) return other;
  return nullptr;
}

// Any other number yields no bits, which stands for permit.
std::uint32_t HeaderAction(std::uint32_t action, std::uint32_t block, std::uint32_t reply,
                           std::uint32_t inherited) {
  if (action == 0) return block | reply;
  if (action == 1) return block;
  if (action == kInherit) return inherited;
  return 0;
}

std::uint32_t TagChoice(std::uint32_t value, std::uint32_t remove, std::uint32_t permit, std::uint32_t inherited) {
  if (value == 1) return remove;
  if (value == 0) return permit;
  if (value == kInherit) return inherited;
  return 0;
}

// The strict comparison puts a new record ahead of those of equal length: inserting length 5 into
// 9, 5, 3 gives 9, new 5, old 5, 3.
void InsertByLength(SiteRecord*& head, SiteRecord* site) {
  const std::size_t length = std::strlen(site->name);
  SiteRecord* before = nullptr;
  SiteRecord* at = head;
  while (at && std::strlen(at->name) > length) {
    before = at;
    at = at->next;
  }
  site->previous = before;
  site->next = at;
  if (at) at->previous = site;
  (before ? before->next : head) = site;
}

// One site record from its key; null when memory runs out.
SiteRecord* ReadSite(const char* name) {
  const std::string key = std::string(kSitesKey) + "\\" + name;
  const SiteDefaults defaults = DefaultSiteValues();
  const StoredValues values(key);
  SiteValues v{};
  v.block_animation = values.Number("BlockAnimation", kInheritAnimation);
  v.cookie_action = values.Byte("CookieAction", kInherit);
  v.refer_action = values.Byte("ReferAction", kInherit);
  v.agent_action = values.Byte("AgentAction", kInherit);
  v.from_action = values.Byte("FromAction", kInherit);
  v.tag_script = values.Number("TagScript", kInherit);
  v.tag_applet = values.Number("TagApplet", kInherit);
  v.tag_object = values.Number("TagObject", kInherit);
  // These four have no inherited state: a missing value takes the default here, at read time, and
  // ResolveInheritance leaves them alone.
  v.filter_images = values.Number("FilterImages", defaults.filter_images) != 0;
  v.filter_text = values.Number("FilterText", defaults.filter_text) != 0;
  v.filter_blink = values.Number("FilterBlink", defaults.filter_blink) != 0;
  v.block_popups = values.Number("BlockPopups", defaults.block_popups) != 0;

  auto* site = static_cast<SiteRecord*>(Allocate(sizeof(SiteRecord)));
  if (!site) return nullptr;
  // Clears the links and pattern pointers too, since the allocation is raw memory.
  std::memset(site, 0, sizeof(*site));
  site->flags = SiteFlagsFrom(v);
  CopyCutText(name, site->name, sizeof(site->name));

  const ReplyTexts fallback = DefaultReplies();
  const char* const reply_names[] = {"CookieReply", "ReferReply", "AgentReply", "FromReply"};
  const char* const fallbacks[] = {fallback.cookie, fallback.referer, fallback.agent, fallback.from};
  for (int i = 0; i < 4; ++i) {
    char text[kConfigTextSize];
    values.Text(reply_names[i], fallbacks[i], text);
    *ReplySlot(site, i) = InternReply(text, fallbacks[i]);
    if (!*ReplySlot(site, i)) {
      // Freeing the record alone suffices because its patterns are loaded only after this loop.
      Free(site);
      return nullptr;
    }
  }
  const std::string block_key = key + "\\Block";
  LoadPatterns(block_key, &site->block, &site->exceptions);
  return site;
}

}  // namespace

// Each inheritable choice ends up with its inherited bit or its deciding bits, not both. A cookie
// action of 0 gives block plus reply, 255 gives only the inherited bit, and 7 gives nothing, which
// means ask.
std::uint32_t SiteFlagsFrom(const SiteValues& v) {
  std::uint32_t flags = 0;
  if (v.block_animation == kInheritAnimation)
    flags |= kSiteInheritAnimation;
  else if (v.block_animation != 0)
    flags |= kSiteBlockAnimation;
  switch (v.cookie_action) {
    case 0: flags |= kSiteBlockCookies | kSiteReplyCookies; break;
    case 1: flags |= kSiteBlockCookies; break;
    case 2: flags |= kSitePermitCookies; break;
    case kInherit: flags |= kSiteInheritCookies; break;
    default: break;
  }
  flags |= HeaderAction(v.refer_action, kSiteBlockReferer, kSiteReplyReferer, kSiteInheritReferer);
  flags |= HeaderAction(v.agent_action, kSiteBlockAgent, kSiteReplyAgent, kSiteInheritAgent);
  flags |= HeaderAction(v.from_action, kSiteBlockFrom, kSiteReplyFrom, kSiteInheritFrom);
  flags |= TagChoice(v.tag_script, kSiteRemoveScript, kSitePermitScript, kSiteInheritScript);
  flags |= TagChoice(v.tag_applet, kSiteRemoveApplet, kSitePermitApplet, kSiteInheritApplet);
  flags |= TagChoice(v.tag_object, kSiteRemoveObject, kSitePermitObject, kSiteInheritObject);
  if (v.filter_images) flags |= kSiteFilterImages;
  if (v.filter_text) flags |= kSiteFilterText;
  if (v.filter_blink) flags |= kSiteFilterBlink;
  if (v.block_popups) flags |= kSiteBlockPopups;
  return flags;
}

void ResolveInheritance(SiteRecord* head, std::uint32_t default_flags, const char* const default_replies[4]) {
  SiteRecord* tail = head;
  while (tail && tail->next) tail = tail->next;
  // Longest names first, so that every parent is seen as it was read.
  for (SiteRecord* site = head; site; site = site->next) {
    // Skips the parent search, a walk over the list, for sites that decided everything themselves.
    if (!(site->flags & (kHeaderInherited | kContentInherited))) continue;
    const SiteRecord* parent = ParentOf(site, tail);
    // A parent that still inherits any header choice is passed over for the whole group, and no
    // other parent is tried. If test inherits only its referer, a.b.test takes its inherited
    // cookie choice from the defaults as well.
    if (parent && (site->flags & kHeaderInherited) && !(parent->flags & kHeaderInherited)) {
      const char* const replies[] = {parent->cookie_reply, parent->referer_reply, parent->agent_reply,
                                     parent->from_reply};
      Inherit(site, kHeaderChoices, parent->flags, replies);
    }
    // The reply texts passed here go unread, as content choices carry index -1.
    if (parent && (site->flags & kContentInherited) && !(parent->flags & kContentInherited))
      Inherit(site, kContentChoices, parent->flags, default_replies);
  }
  // Settles what no parent supplied. It has to follow the parent step, which looks for the
  // inherited bits that this clears; afterwards no site has any left.
  for (SiteRecord* site = head; site; site = site->next) {
    Inherit(site, kHeaderChoices, default_flags, default_replies);
    Inherit(site, kContentChoices, default_flags, default_replies);
  }
}

SiteRecord* LoadSublists() {
  // Must precede ReadSite, which uses these texts as fallbacks.
  LoadDefaultReplies();
  SiteRecord* head = nullptr;
  std::uint32_t count = 0;
  bool failed = false;
  ForEachSubkey(kSitesKey, [&](const char* name) {
    // Returning true moves on to the next subkey, and the defaults do not count towards the limit.
    if (TextsEqualFolded(name, kDefaultsSiteName)) return true;
    SiteRecord* site = ReadSite(name);
    if (!site) {
      // Tells this early stop apart from the one at the site limit, which keeps the list.
      failed = true;
      return false;
    }
    InsertByLength(head, site);
    // The 4096th site is still linked in before the false result ends the enumeration.
    return ++count < kSiteLimit;
  });
  if (failed) {
    FreeSites(head);
    ReportError(kSublistsAllocationFailed);
    return nullptr;
  }
  const ReplyTexts texts = DefaultReplies();
  const char* const replies[] = {texts.cookie, texts.referer, texts.agent, texts.from};
  ResolveInheritance(head, DefaultSiteFlags(), replies);
  return head;
}

// Accepts an empty list. Reply texts are left alone, because they come from the reply pool and
// records can share them through inheritance.
void FreeSites(SiteRecord* head) {
  while (head) {
    SiteRecord* next = head->next;
    FreePatterns(head->block);
    FreePatterns(head->exceptions);
    Free(head);
    head = next;
  }
}

}  // namespace kestrel::pagesift
