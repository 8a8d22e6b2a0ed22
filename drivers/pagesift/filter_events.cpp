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
}  // namespace

void ReportError(const char* text) {
  const auto report = Driver().exports->Get<coredriver::kOrdinalReportEvent>();
  if (report) report(kSystemLog, kHttpSource, kErrorMessage, kErrorType, kTextArgument, text, kEndOfArguments);
}

}  // namespace kestrel::pagesift
