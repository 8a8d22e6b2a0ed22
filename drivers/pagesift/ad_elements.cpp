/*
 * Decides at the end of an element whether it is an ad and, if so, overwrites its bytes between
 * the work and scan cursors. A site exception wins over everything, then the pattern table is
 * tried, then the site's own blocks. The anchor functions steer the recognizer by rewriting the
 * connection's parser states: NameSeen and HrefSeen choose which flag the attribute state sets,
 * and AnchorEnd reads both flags to choose the state that follows.
 */
#include "pagesift/ad_elements.h"

#include "pagesift/attribute_value.h"
#include "pagesift/driver_state.h"
#include "pagesift/element_rescan.h"
#include "pagesift/page_events.h"
#include "pagesift/parser_states.h"
#include "pagesift/pattern_table.h"
#include "pagesift/scb_cursor.h"
#include "pagesift/scb_flags.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift {

namespace {

constexpr unsigned kStateAnchorAttribute = 58;
constexpr unsigned kStateAnchorEnd = 75;
constexpr unsigned kStateAnchorHeld = 14;

// Whether the element is one the site's flags ask to filter: those with a
// SRC under FilterImages, the others under FilterText.
bool Filtered(HttpScb* scb) {
  if (!FilterAdsOn()) return false;
  const std::uint32_t site = SiteFlagsOf(scb);
  const bool has_src = ReadFlags(scb) & kFlagSrcLast;
  return has_src ? (site & kSiteFilterImages) : (site & kSiteFilterText);
}

void RemoveIfAd(HttpScb* scb) {
  ConfigReader reader;
  if (SiteExceptionInHeld(reader, scb)) return;
  Pattern* pattern = TableMatchHeld(reader, scb);
  if (!pattern) pattern = SiteBlockInHeld(reader, scb);
  const std::uint32_t flags = ReadFlags(scb);
  // An element with the name flag set stays even when a pattern matches.
  if (!pattern || (flags & kFlagNameSeen)) return;
  CountAdd((flags & kFlagSrcLast) ? &HttpCounters::ImagesBlocked : &HttpCounters::LinksBlocked, 1);
  CountPatternHit(pattern);
  // The report reads the address out of the held bytes, so it has to come before they are
  // overwritten.
  ReportRemoval(scb, pattern->text);
  OverwriteBetween(scb->work, scb->scan, "");
}

}  // namespace

void ElementEnd(HttpScb* scb) {
  // Filtered reads this flag after the rescan, so a value left by an earlier element must be
  // cleared first.
  ChangeFlagsWhereNeeded(scb, 0, kFlagSrcLast);
  if (ElementStillQueued(scb)) {
    SettleCursor(scb->work);
    RescanElement(scb);
    if (Filtered(scb)) RemoveIfAd(scb);
  }
  scb->hold_point = nullptr;
}

void NameSeen(HttpScb* scb) { scb->states[kStateAnchorAttribute].action = NameFlag; }
void HrefSeen(HttpScb* scb) { scb->states[kStateAnchorAttribute].action = HrefFlag; }
void NameFlag(HttpScb* scb) { ChangeFlagsWhereNeeded(scb, kFlagNameSeen, 0); }
void HrefFlag(HttpScb* scb) { ChangeFlagsWhereNeeded(scb, kFlagHrefSeen, 0); }

void AnchorEnd(HttpScb* scb) {
  ParserNode* states = scb->states;
  const std::uint32_t flags = ReadFlags(scb);
  // An anchor with a NAME but no HREF links nowhere, so the hold ends and parsing returns to plain
  // HTML.
  if ((flags & kFlagNameSeen) && !(flags & kFlagHrefSeen)) {
    states[kStateAnchorEnd].match_state = &states[kStateHtml];
    scb->hold_point = nullptr;
    return;
  }
  states[kStateAnchorEnd].match_state = &states[kStateAnchorHeld];
}

void AnimationStop(HttpScb* scb) {
  // Settling works on a copy, so the connection's own mark does not move.
  ScbCursor name = scb->mark;
  SettleCursor(name);
  // One byte is changed in place, which keeps the length of the page.
  if (name.left) *name.position = 'W';
}

void ReportRemoval(HttpScb* scb, const char* pattern) {
  ValueText value = FindAttribute(scb->work, scb->scan, "SRC");
  if (value.empty()) value = FindAttribute(scb->work, scb->scan, "HREF");
  ReportBlocked(value.text, scb->url, pattern);
}

}  // namespace kestrel::pagesift
