// The reader count, the current and the pending pattern table, and the
// connection refresh. The current table changes only under the pattern
// lock while no reader is inside; the refresh of the connections runs under
// the list lock, nested inside the pattern lock or under a reader.
#pragma once

#include "pagesift/http_scb.h"
#include "pagesift/pattern_table.h"

namespace kestrel::pagesift {

// Puts a freshly built table in force: at once when no reader is inside
// (the open connections are refreshed), else parked as pending, replacing
// an earlier pending table. Any table displaced is freed.
void InstallTable(PatternTable* fresh);

// Takes out the pending table, if one waits.
PatternTable* TakePendingTable();

// Takes out the current and the pending table (module stop).
void ReleaseTables(PatternTable** current, PatternTable** pending);

// Runs ApplySite for every open connection against the current table.
void RefreshConnections();

// The connection's site; call inside a ConfigReader.
const SiteRecord* SiteOf(HttpScb* scb);

}  // namespace kestrel::pagesift
