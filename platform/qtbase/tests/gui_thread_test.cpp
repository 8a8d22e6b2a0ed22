/*
 * Checks that RunOnGuiThread runs a callable on the GUI thread and returns only when it is done,
 * both from a worker and from the GUI thread itself.
 */
#include "qtbase/gui_thread.h"

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <atomic>
#include <thread>

#include "qtbase/testsupport/qt_app.h"

namespace kestrel::qtbase {
namespace {

using GuiThreadTest = test::QtTest;

TEST_F(GuiThreadTest, WorkerRunsADialogOnTheGuiThreadAndGetsItsResult) {
  // Set up before the worker starts, because dialog.exec() blocks until something closes the
  // dialog; done(42) becomes the result that exec returns.
  test::OnModalWindow([](QWidget* modal) {
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (!dialog || dialog->objectName() != "worker's dialog") return false;
    dialog->done(42);
    return true;
  });
  std::atomic<bool> finished{false};
  bool ran = false;
  int result = 0;
  QThread* ran_on = nullptr;
  // Starts as the opposite of the expected value, so the check fails if the worker never sets it.
  bool worker_was_on_gui = true;
  std::thread worker([&] {
    worker_was_on_gui = OnGuiThread();
    ran = RunOnGuiThread([&] {
      ran_on = QThread::currentThread();
      QDialog dialog;
      dialog.setObjectName("worker's dialog");
      result = dialog.exec();
    });
    finished = true;
  });
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(ran_on, test::QtApp().thread());
  EXPECT_FALSE(worker_was_on_gui);
}

TEST_F(GuiThreadTest, RunsAtOnceOnTheGuiThread) {
  EXPECT_TRUE(OnGuiThread());
  int calls = 0;
  EXPECT_TRUE(RunOnGuiThread([&] { ++calls; }));
  EXPECT_EQ(calls, 1);  // ran before returning, without an event loop turn
}

}  // namespace
}  // namespace kestrel::qtbase
