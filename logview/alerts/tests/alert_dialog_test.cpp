// Dialogs 103 and 104 driven offscreen, directly and from a worker thread
// that waits for the GUI thread to show them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <thread>

#include "alerts/alert_dialog.h"
#include "qtbase/testsupport/qt_app.h"

namespace kestrel::vexlog {
namespace {

using kestrel::test::QtTest;

class AlertDialogTest : public QtTest {};

// Controls are found by object name, so id 1001 is looked up as "ctl1001". The result is null when
// the dialog has no such button, which the test also uses to check that a button is absent.
QPushButton* Button(QWidget* dialog, int id) {
  return dialog->findChild<QPushButton*>(QStringLiteral("ctl%1").arg(id));
}

TEST_F(AlertDialogTest, ButtonsEndTheDialogWithTheirIdsAndHelpKeepsItOpen) {
  struct Case {
    int dialog;
    int pressed;
    int result;
  };
  const Case cases[] = {
      {kQuestionDialog, kIdYes, kIdYes},
      {kQuestionDialog, kIdNo, kIdNo},
      {kMessageDialog, kIdOk, kIdOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pressed);
    AlertDialog dialog(c.dialog, "Allow connection to IP address 10.0.0.1 on port 80 ?");
    EXPECT_EQ(dialog.windowTitle(), "Kestrel - Alert");
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    const auto* text = dialog.findChild<QLabel*>(QStringLiteral("ctl1002"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Allow connection to IP address 10.0.0.1 on port 80 ?");
    ASSERT_NE(Button(&dialog, 1001), nullptr);
    EXPECT_EQ(Button(&dialog, kIdOk) != nullptr, c.dialog == kMessageDialog);
    EXPECT_EQ(Button(&dialog, kIdYes) != nullptr, c.dialog == kQuestionDialog);
    EXPECT_EQ(Button(&dialog, kIdNo) != nullptr, c.dialog == kQuestionDialog);
      // Set up before exec(), which blocks in its own event loop until the dialog ends. Help is
      // clicked first and must leave the dialog visible, so the result of exec() can only come
      // from the second click.
      kestrel::test::OnModalWindow([&](QWidget* modal) {
      if (modal != &dialog) return false;
      QTest::mouseClick(Button(modal, 1001), Qt::LeftButton);
      EXPECT_TRUE(modal->isVisible()) << "Help does nothing";
      QTest::mouseClick(Button(modal, c.pressed), Qt::LeftButton);
      return true;
    });
    EXPECT_EQ(dialog.exec(), c.result);
  }
}

// The test body runs on the GUI thread and must keep processing events, because the worker stays
// inside ShowAlertDialog until the dialog has been shown and closed. Joining the worker first
// would leave both threads waiting for each other.
TEST_F(AlertDialogTest, AWorkerThreadWaitsForTheDialogOnTheGuiThread) {
  std::optional<int> result;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    result = ShowAlertDialog(kQuestionDialog, "Привет ?");
    // Stored after the result, so a GUI thread that sees true knows the dialog call has returned.
    finished = true;
  });
  kestrel::test::OnModalWindow([&](QWidget* modal) {
    const auto* text = modal->findChild<QLabel*>(QStringLiteral("ctl1002"));
    if (!text || text->text() != QString::fromUtf8("Привет ?")) return false;
    QTest::mouseClick(Button(modal, kIdYes), Qt::LeftButton);
    return true;
  });
  EXPECT_TRUE(kestrel::test::ProcessEventsUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(result, kIdYes);
}

}  // namespace
}  // namespace kestrel::vexlog
