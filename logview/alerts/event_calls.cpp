/*
 * Binds two library calls from the export table and sends decision lines through one of them.
 * Without a table both pointers stay null, and ReportDecision then does nothing.
 */
#include "alerts/event_calls.h"

#include <string>

#include "libvexevent/vexevent_exports.h"
#include "qtbase/printf_format.h"
#include "ring/event_record.h"
#include "viewer/event_library.h"

namespace kestrel::vexlog {
namespace {

constexpr std::uint32_t kSystemLog = 0;
constexpr std::uint32_t kAlertSource = 2;
constexpr std::uint32_t kDecisionMessage = 1302;
constexpr std::uint32_t kDecisionType = 5;
// Argument data stays below 512 bytes: type byte, text, NUL, end type.
constexpr std::size_t kDecisionTextLimit = 512 - 4;

}  // namespace

EventLibraryCalls::EventLibraryCalls() {
  const eventlog::VexEventExports* table = logview::EventLibraryTable();
  if (!table) return;
  // The cast is unchecked, so the type must match the export.
  format_ = reinterpret_cast<FormatArgumentsFn>(table->entries[eventlog::kOrdinalEventFormatArguments]);
  report_ = reinterpret_cast<ReportEventFn>(table->entries[eventlog::kOrdinalELReportEvent]);
}

void ReportDecision(ReportEventFn report, std::string_view line) {
  if (!report) return;
  // At most 508 bytes of text, plus type byte, NUL and end type, make 511.
  const std::string text(qtbase::CutUtf8(line, kDecisionTextLimit));
  // The final 0u ends the tagged values.
  report(kSystemLog, kAlertSource, kDecisionMessage, kDecisionType, static_cast<unsigned>(eventlog::ArgType::kText),
         text.c_str(), 0u);
}

}  // namespace kestrel::vexlog
