// Printing a tab's log: the events newest first in columns under a page
// header (the tab's print title in bold, centred, and "Page n" at the right
// margin, over a rule), messages word-wrapped in their column (Web History's
// URLs stay on one line, cut at the margin), and a new page whenever an
// event's message does not fit above the bottom margin.
//
// Margins in device units: left 3/4 inch, top 1/4 inch, right and bottom
// 1/4 inch from the page's edges (each measured, as of old, with the other
// axis's resolution for right and bottom).
#pragma once
#include <QFont>

#include "viewer/event_library.h"
#include "viewer/row_texts.h"

class QPagedPaintDevice;

namespace kestrel::logview {

// Prints onto `device` (a printer, or a PDF writer) with `list_font` at
// 8 points. False when painting cannot start on the device.
bool PrintTab(QPagedPaintDevice& device, int tab, const EventCalls& calls, EventFileHandle* handle,
              const TypeFilter& filter, const QFont& list_font);

}  // namespace kestrel::logview
