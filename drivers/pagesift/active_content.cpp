#include "pagesift/active_content.h"

#include <cstring>

#include "pagesift/assistant_queue.h"
#include "pagesift/held_chunks.h"
#include "pagesift/page_events.h"
#include "pagesift/scb_cursor.h"
#include "pagesift/scb_flags.h"
#include "pagesift/attribute_value.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift {

namespace {

struct ContentKind {
  std::uint32_t entry;       // the assistant queue's kind
  std::uint32_t remove_bit;  // site flags
  std::uint32_t permit_bit;
  const char* what;          // event 1055, first and third texts
  const char* why;
};

constexpr ContentKind kScript{kEntryScript, kSiteRemoveScript, kSitePermitScript, "весь тег SCRIPT  ",
                              "блокируются все скрипты"};
constexpr ContentKind kApplet{kEntryApplet, kSiteRemoveApplet, kSitePermitApplet, "весь тег APPLET  ",
                              "блокируются все апплеты"};
constexpr ContentKind kObject{kEntryObject, kSiteRemoveObject, kSitePermitObject, "весь тег OBJECT  ",
                              "блокируются все ActiveX "};

const ContentKind& KindOf(std::uint32_t entry) {
  if (entry == kEntryApplet) return kApplet;
  if (entry == kEntryObject) return kObject;
  return kScript;
}

void ReleaseHeld(HttpScb* scb) {
  ClearFlags(scb, kFlagScriptHeld);
  scb->hold_point = nullptr;
}

// The end tag of a held element: removed, permitted (then cleaned when it
// is a script) or put to the user. Without an answer it goes unchanged.
void DecideHeld(HttpScb* scb, const ContentKind& kind) {
  if (!FilterExecutableOn() || !ElementStillQueued(scb)) {
    ReleaseHeld(scb);
    return;
  }
  SettleCursor(scb->work);
  const std::uint32_t site = SiteFlagsOf(scb);
  if (site & kind.remove_bit) {
    BlankHeld(scb);
    ReleaseHeld(scb);
    ReportContentRemoved(scb, kind.entry);
    return;
  }
  if (site & kind.permit_bit) {
    if (kind.entry == kEntryScript) PopupScan(scb);
    ReleaseHeld(scb);
    return;
  }
  if (QueueContent(scb, kind.entry)) {
    // The queue suspends the connection; an answer that came at once has
    // already resumed it and left its deferred work for this pass.
    if (!(ReadFlags(scb) & kFlagSuspended)) RunDeferredActions(scb);
    return;
  }
  ReleaseHeld(scb);
}

}  // namespace

void BlinkEnd(HttpScb* scb) {
  scb->held_chunk_left = 0;
  if ((SiteFlagsOf(scb) & kSiteFilterBlink) && ElementStillQueued(scb)) BlankHeld(scb);
  scb->hold_point = nullptr;
}

void ScriptStart(HttpScb* scb) {
  SetFlags(scb, kFlagScriptHeld | kFlagInsideScript);
  BeginHeldChunks(scb);
}

void ScriptEnd(HttpScb* scb) {
  ClearFlags(scb, kFlagInsideScript);
  EndHeldChunks(scb);
  DecideHeld(scb, kScript);
}

void AppletEnd(HttpScb* scb) {
  ClearFlags(scb, kFlagInsideScript);
  EndHeldChunks(scb);
  DecideHeld(scb, kApplet);
}

void ObjectEnd(HttpScb* scb) {
  scb->held_chunk_left = 0;
  DecideHeld(scb, kObject);
}

void BlankHeld(HttpScb* scb) {
  if (scb->held_chunk_left <= 0) {  // no chunk-size line inside: a block's bytes go at once
    ForEachRunBefore(scb->work, scb->scan, [](std::uint8_t* data, std::uint32_t n) { std::memset(data, ' ', n); });
    return;
  }
  HeldChunkMap chunks(scb);
  ScbCursor at = scb->work;
  for (SettleCursor(at); at.left && !AtPlace(at, scb->scan);) {
    std::uint8_t* byte = at.position;
    if (chunks.Step(at)) *byte = ' ';
  }
}

void RunDeferredActions(HttpScb* scb) {
  const std::uint32_t flags = ReadFlags(scb);
  if (!(flags & (kFlagBlankHeld | kFlagScanPopups))) return;
  ClearFlags(scb, kFlagBlankHeld | kFlagScanPopups);
  if (!ElementStillQueued(scb)) return;
  if (scb->scan.left == 0 && scb->scan.block && scb->scan.block->link) {
    const bool mark_too = scb->mark.left == 0;
    SettleCursor(scb->scan);
    if (mark_too) scb->mark = scb->scan;
  }
  SettleCursor(scb->work);
  if (flags & kFlagBlankHeld) BlankHeld(scb);
  if (flags & kFlagScanPopups) PopupScan(scb);
}

void ReportContentRemoved(HttpScb* scb, std::uint32_t kind) {
  const ContentKind& content = KindOf(kind);
  ReportBlocked(content.what, scb->url, content.why);
}

}  // namespace kestrel::pagesift
