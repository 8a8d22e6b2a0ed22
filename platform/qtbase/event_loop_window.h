// A window of the messaging stand-in whose messages are handled by the Qt
// event loop of the thread that creates it: the window's readiness
// descriptor is watched by a socket notifier, and every wake-up dispatches
// what waits.
#pragma once
#include <memory>
#include <optional>
#include <string_view>

#include "base/win32_errors.h"
#include "winmsg/window.h"

class QSocketNotifier;

namespace kestrel::qtbase {

class EventLoopWindow final {
 public:
  // Creates the window (as winmsg::Window::Create, dispatched by the caller)
  // and hooks it into the creating thread's event loop. The handler runs on
  // that thread. It must not destroy the window; post a deletion instead.
  // Messages that arrive while the handler runs (a modal dialog included)
  // wait until it returns, so their order stays the order they were sent in.
  static err::Status Create(std::string_view class_name, std::optional<std::string_view> title,
                            winmsg::Handler handler, std::unique_ptr<EventLoopWindow>* out);

  ~EventLoopWindow();
  EventLoopWindow(const EventLoopWindow&) = delete;
  EventLoopWindow& operator=(const EventLoopWindow&) = delete;

  winmsg::WindowRef ref() const { return window_->ref(); }

 private:
  explicit EventLoopWindow(std::unique_ptr<winmsg::Window> window);

  std::unique_ptr<winmsg::Window> window_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kestrel::qtbase
