// The work of "DefaultUIThread": messages and yes/no questions in VEXLOG's
// own dialogs, and the decision line reported for each.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "alerts/alert_copy.h"
#include "alerts/event_calls.h"

namespace kestrel::vexlog {

struct DefaultUiCalls {
  FormatArgumentsFn format = nullptr;
  // Receives "<alert text> - <decision text>".
  std::function<void(std::string_view line)> report;
  // Shows dialog 103 or 104 with the text: its result, none when it cannot be shown.
  std::function<std::optional<int>(int dialog, std::string_view text)> show;
};

// Asks the person when the dashboard runs, else keeps the default answer;
// writes the answer into the alert (questions) and reports the decision.
// Returns the decision text ("OK", "Yes/No used default NO" ...).
std::string DoDefaultUi(AlertCopy& alert, bool dashboard_running, const DefaultUiCalls& calls);

}  // namespace kestrel::vexlog
