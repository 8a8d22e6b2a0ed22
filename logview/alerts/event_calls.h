// The calls of libvexevent that the alert threads use, bound by ordinal
// from the library's export table.
#pragma once
#include <cstdint>
#include <string_view>

#include "base/win32_errors.h"

namespace kestrel::eventlog {
struct MessageModule;
}

namespace kestrel::vexlog {

// EventFormatArguments: tagged argument data into an area of text slots.
using FormatArgumentsFn = err::Status (*)(const void* data, const eventlog::MessageModule* module, void* area,
                                          std::uint32_t size, std::uint32_t* count);
// ELReportEvent: log, source, message, type, then tagged values ended by 0.
using ReportEventFn = std::int32_t (*)(std::uint32_t log_id, std::uint32_t source_id, std::uint32_t message_id,
                                       std::uint32_t event_type, ...);

// The two calls of libvexevent the alert threads make, from the library's
// one binding in this library (the log viewer's).
class EventLibraryCalls {
 public:
  EventLibraryCalls();

  // Null when the library or the entry is missing.
  FormatArgumentsFn format() const { return format_; }
  ReportEventFn report() const { return report_; }

 private:
  FormatArgumentsFn format_ = nullptr;
  ReportEventFn report_ = nullptr;
};

// Reports the decision line of an alert as event 1302 (log 0, source 2,
// type 5) with one text argument, cut to fit an event record.
void ReportDecision(ReportEventFn report, std::string_view line);

}  // namespace kestrel::vexlog
