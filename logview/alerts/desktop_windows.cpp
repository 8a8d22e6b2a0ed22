/*
 * Finds a window by its class, to tell whether it exists or to post it a message; when the lookup
 * fails, nothing is posted.
 */
#include "alerts/desktop_windows.h"

#include <optional>

#include "winmsg/messages.h"

namespace kestrel::vexlog {

bool DashboardRunning() {
  winmsg::WindowRef window;
  return winmsg::FindWindow(kDashboardClass, std::nullopt, &window) == err::kSuccess;
}

void PostToWindowClass(std::string_view class_name, std::uint32_t msg) {
  winmsg::WindowRef window;
  if (winmsg::FindWindow(class_name, std::nullopt, &window) == err::kSuccess) winmsg::PostMessage(window, msg, 0, 0);
}

}  // namespace kestrel::vexlog
