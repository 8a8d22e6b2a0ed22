// The active content filter: SCRIPT, APPLET and OBJECT elements held to
// their end tag and then removed, permitted or put to the user, BLINK start
// tags removed, and the pop-up cleaning of permitted scripts.
//
// Bounds: a SCRIPT or APPLET is held whole, but never beyond
// kScriptHoldLimitBytes queued (the hold limit then gives it up and it goes
// unchanged); the parenthesis search of one window.open call looks at most
// kCallSearchLimit bytes ahead, and an unbalanced call is left as it
// stands with the scan going on where its search ended.
#pragma once
#include <cstdint>

#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

inline constexpr std::uint32_t kCallSearchLimit = 2048;

// Recognizer actions.
void BlinkEnd(HttpScb* scb);
void ScriptStart(HttpScb* scb);
void ScriptEnd(HttpScb* scb);
void AppletEnd(HttpScb* scb);
void ObjectEnd(HttpScb* scb);

// Overwrites the held element, from the work cursor to the scan cursor,
// with spaces; chunk-size lines inside it stay as they are.
void BlankHeld(HttpScb* scb);

// Cleans a permitted script: its SRC from an ad URL, its window.open calls
// and the hosting service's forced pop-up test.
void PopupScan(HttpScb* scb);

// The pump's deferred work after the user's answer: flag 0x2000 blanks the
// held element, flag 0x4000 runs the pop-up scan.
void RunDeferredActions(HttpScb* scb);

// Event 1055 for a removed SCRIPT (kind 2), APPLET (4) or OBJECT (8).
void ReportContentRemoved(HttpScb* scb, std::uint32_t kind);

}  // namespace kestrel::pagesift
