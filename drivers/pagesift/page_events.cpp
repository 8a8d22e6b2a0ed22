/*
 * Sends a blocked item's description, page URL and reason to the event log, through an export
 * looked up on each call.
 */
#include "pagesift/page_events.h"

#include "pagesift/driver_state.h"

namespace kestrel::pagesift {

namespace {
constexpr unsigned kAdBlockingLog = 3;
constexpr unsigned kPageSource = 1;
constexpr unsigned kRemovedMessage = 1055;
constexpr unsigned kRemovedType = 16;
constexpr unsigned kTextArgument = 3;
// Closes the list of type and value pairs, so it has to stay last.
constexpr unsigned kEndOfArguments = 0;
}  // namespace

void ReportBlocked(const char* what, const char* url, const char* why) {
  const auto report = Driver().exports->Get<coredriver::kOrdinalReportEvent>();
  if (report)
    report(kAdBlockingLog, kPageSource, kRemovedMessage, kRemovedType, kTextArgument, what, kTextArgument, url,
           kTextArgument, why, kEndOfArguments);
}

}  // namespace kestrel::pagesift
