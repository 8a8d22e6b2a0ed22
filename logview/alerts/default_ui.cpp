/*
 * Builds the alert's text, shows it when the dashboard runs, and reports text and decision as one
 * line. Without a dialog result the answer stays as it came; other alert kinds return an empty
 * decision and report nothing.
 */
#include "alerts/default_ui.h"

#include "alerts/alert_dialog.h"
#include "alerts/alert_text.h"

namespace kestrel::vexlog {

std::string DoDefaultUi(AlertCopy& alert, bool dashboard_running, const DefaultUiCalls& calls) {
  coredriver::AlertHead& head = alert.record().head;
  const std::string text = AlertText(head, alert.data(), calls.format);
  std::string decision;
  if (head.kind == coredriver::kAlertKindMessage) {
    decision = "OK used default";
    if (dashboard_running && calls.show && calls.show(kMessageDialog, text)) decision = "OK";
  } else if (head.kind == coredriver::kAlertKindYesNo) {
    decision = head.answer != 0 ? "Yes/No used default YES" : "Yes/No used default NO";
    const std::optional<int> pressed =
        dashboard_running && calls.show ? calls.show(kQuestionDialog, text) : std::nullopt;
    if (pressed) {
      // Only the Yes button gives 1; any other result counts as No.
      head.answer = *pressed == kIdYes ? 1 : 0;
      decision = head.answer ? "Yes" : "No";
    }
  } else {
    return decision;
  }
  if (calls.report) calls.report(text + " - " + decision);
  return decision;
}

}  // namespace kestrel::vexlog
