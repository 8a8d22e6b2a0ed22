/*
 * Shows the one viewer window and opens, closes or clears the logs behind it, all through a single
 * shared OpenLogs. The first VexLog makes the window and later calls bring it back. Window work
 * runs on the GUI thread, and the tab's content is loaded by a queued call once the event loop
 * runs again.
 */
#include "viewer/vexlog_exports.h"

#include "qtbase/gui_thread.h"
#include "qtbase/message_box.h"
#include "viewer/log_window.h"
#include "viewer/viewer_settings.h"

namespace kestrel::logview {
namespace {

// Both live as long as the process: closing the window only hides it.
OpenLogs& Logs() {
  static auto* logs = new OpenLogs(nullptr);
  // Bound again on each use because this object outlives the library's call table: the tests
  // release the library between cases.
  logs->Bind(EventLibraryCalls());
  return *logs;
}

LogWindow* window = nullptr;

int ShowWindow() {
  Logs().OpenAll();
  if (window) {
    window->showNormal();
    window->raise();
    window->activateWindow();
    QMetaObject::invokeMethod(window, [] { window->RefreshCurrentTab(); }, Qt::QueuedConnection);
    return 1;
  }
  window = new LogWindow(Logs());
  window->show();
  QMetaObject::invokeMethod(window, [] { window->SelectSavedTab(); }, Qt::QueuedConnection);
  return 1;
}

}  // namespace

LogWindow* ViewerWindow() { return window; }

}  // namespace kestrel::logview

using namespace kestrel;

int VexLog(void*, void*) {
  if (!qtbase::CanShowWindows()) return 0;
  int result = 0;
  // Waits for the result, which the lambda writes through a reference to this frame; 0 is returned
  // if it could not be run.
  if (!qtbase::RunOnGuiThread([&] { result = logview::ShowWindow(); })) return 0;
  return result;
}

void VexLogClose() { logview::Logs().CloseAll(); }

void VexLogResetLogsOnExit() {
  if (!logview::ReadClearAtLogoff()) return;
  logview::OpenLogs& logs = logview::Logs();
  logs.OpenAll();
  logs.ResetAll();
  logs.CloseAll();
}
