/*
 * Checks a window whose messages are handled by a callback on the Qt event loop. The fixture's
 * handler records each message with the thread it ran on, and the tests post or send through
 * winmsg, then turn the loop until the effect shows. Since the handler runs on the GUI thread,
 * seen_ needs no lock.
 */
#include "qtbase/event_loop_window.h"

#include <QApplication>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "qtbase/testsupport/qt_app.h"
#include "testsupport/temp_root.h"
#include "winmsg/messages.h"

namespace kestrel::qtbase {
namespace {

constexpr std::uint32_t kStateChanged = 3027;

struct Seen {
  std::uint32_t msg;
  std::uintptr_t wparam;
  std::intptr_t lparam;
  QThread* thread;
};

class EventLoopWindowTest : public test::QtTest {
 protected:
  void SetUp() override {
    test::QtTest::SetUp();
    ASSERT_EQ(EventLoopWindow::Create(
                  "Kestrel Test Class", "title",
                  [this](std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
                    seen_.push_back({msg, wparam, lparam, QThread::currentThread()});
                    // The result weighs the two parameters differently, so a lost or swapped one
                    // shows: 4 and 2 give 42, while 2 and 4 would give 24.
                    return static_cast<std::intptr_t>(wparam) * 10 + lparam;
                  },
                  &window_),
              err::kSuccess);
  }

  test::TempRoot root_;
  std::unique_ptr<EventLoopWindow> window_;
  std::vector<Seen> seen_;
};

TEST_F(EventLoopWindowTest, PostedMessagesAreHandledByTheEventLoopInOrder) {
  winmsg::WindowRef found;
  // The window was created as "Kestrel Test Class"; finding it in lower case shows that case does
  // not matter in class names.
  ASSERT_EQ(winmsg::FindWindow("kestrel test class", std::nullopt, &found), err::kSuccess);
  EXPECT_EQ(found, window_->ref());
  for (std::uintptr_t i = 0; i < 20; ++i) {
    // The negated value checks that the sign of lparam survives the queue.
    ASSERT_EQ(winmsg::PostMessage(found, kStateChanged, i, -static_cast<std::intptr_t>(i)), err::kSuccess);
  }
  EXPECT_TRUE(seen_.empty());  // nothing runs outside the event loop
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return seen_.size() == 20; }));
  for (std::size_t i = 0; i < seen_.size(); ++i) {
    EXPECT_EQ(seen_[i].msg, kStateChanged);
    EXPECT_EQ(seen_[i].wparam, i);
    EXPECT_EQ(seen_[i].lparam, -static_cast<std::intptr_t>(i));
    EXPECT_EQ(seen_[i].thread, test::QtApp().thread());
  }
}

TEST_F(EventLoopWindowTest, SentMessageFromAWorkerGetsTheHandlersResult) {
  std::atomic<bool> done{false};
  err::Status status = err::kGenFailure;
  std::intptr_t result = 0;
  std::thread worker([&] {
    status = winmsg::SendMessage(window_->ref(), kStateChanged, 4, 2, winmsg::kInfinite, &result);
    done = true;
  });
  // The worker blocks in SendMessage until the handler has run here, so the loop must turn before
  // join; joining first would hang both threads.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(status, err::kSuccess);
  EXPECT_EQ(result, 42);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].thread, test::QtApp().thread());

  // From the GUI thread itself the handler is called directly.
  ASSERT_EQ(winmsg::SendMessage(window_->ref(), kStateChanged, 1, 3, winmsg::kInfinite, &result), err::kSuccess);
  EXPECT_EQ(result, 13);

  // The reference is copied first because window_ is null after the reset; posting to it must then
  // fail.
  const winmsg::WindowRef gone = window_->ref();
  window_.reset();
  EXPECT_EQ(winmsg::PostMessage(gone, kStateChanged, 0, 0), err::kInvalidWindowHandle);
}

}  // namespace
}  // namespace kestrel::qtbase
