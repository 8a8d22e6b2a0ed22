/*
 * Both public functions pass fixed log, source, message and type numbers to one helper, which
 * sends them to the core's event reporter with the text as the single argument.
 */
#include "pagesift/filter_events.h"

#include <cstdint>

#include "pagesift/driver_state.h"

namespace kestrel::pagesift {

namespace {
constexpr unsigned kSystemLog = 0;
constexpr unsigned kHttpSource = 3;
constexpr unsigned kErrorMessage = 1054;
constexpr unsigned kErrorType = 2;
constexpr unsigned kTextArgument = 3;
constexpr unsigned kEndOfArguments = 0;
constexpr unsigned kPageLog = 2;
constexpr unsigned kPageSource = 1;
constexpr unsigned kPageMessage = 1060;
constexpr unsigned kPageType = 4;

void Report(unsigned log, unsigned source, unsigned message, unsigned type, const char* text) {
  // Without this export the event is dropped silently, so callers cannot tell whether it was
  // logged.
  const auto report = Driver().exports->Get<coredriver::kOrdinalReportEvent>();
  if (report) report(log, source, message, type, kTextArgument, text, kEndOfArguments);
}
}  // namespace

void ReportError(const char* text) { Report(kSystemLog, kHttpSource, kErrorMessage, kErrorType, text); }

void ReportPage(const char* url) { Report(kPageLog, kPageSource, kPageMessage, kPageType, url); }

}  // namespace kestrel::pagesift
