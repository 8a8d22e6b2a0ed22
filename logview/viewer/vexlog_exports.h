// The log viewer's exports, bound by name from libvexlog:
//   VexLog                 opens the logs and shows the window (made on the
//                          first call, on the GUI thread); 1, or 0 when no
//                          window can be made. Its two arguments are unused.
//   VexLogClose            closes every open log.
//   VexLogResetLogsOnExit  with "Clear All At Logoff" set, clears every log.
#pragma once

#define KESTREL_VEXLOG_EXPORT __attribute__((visibility("default")))

extern "C" {
KESTREL_VEXLOG_EXPORT int VexLog(void* owner_window, void* instance);
KESTREL_VEXLOG_EXPORT void VexLogClose();
KESTREL_VEXLOG_EXPORT void VexLogResetLogsOnExit();
}

namespace kestrel::logview {

class LogWindow;

// The window VexLog made, or null before the first call.
LogWindow* ViewerWindow();

}  // namespace kestrel::logview
