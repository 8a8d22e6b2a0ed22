#include "qtbase/event_loop_window.h"

#include <QSocketNotifier>

namespace kestrel::qtbase {

err::Status EventLoopWindow::Create(std::string_view class_name, std::optional<std::string_view> title,
                                    winmsg::Handler handler, std::unique_ptr<EventLoopWindow>* out) {
  std::unique_ptr<winmsg::Window> window;
  err::Status s = winmsg::Window::Create(class_name, title, std::move(handler), winmsg::Dispatch::kCaller, &window);
  if (s != err::kSuccess) return s;
  out->reset(new EventLoopWindow(std::move(window)));
  return err::kSuccess;
}

EventLoopWindow::EventLoopWindow(std::unique_ptr<winmsg::Window> window)
    : window_(std::move(window)),
      notifier_(std::make_unique<QSocketNotifier>(window_->fd(), QSocketNotifier::Read)) {
  // Off while the handler runs: a modal loop inside it must not dispatch the
  // next messages ahead of those left in the batch being handled.
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    notifier_->setEnabled(false);
    window_->DispatchPending();
    notifier_->setEnabled(true);
  });
}

// The notifier goes first, so that no wake-up reaches a closed window.
EventLoopWindow::~EventLoopWindow() { notifier_.reset(); }

}  // namespace kestrel::qtbase
