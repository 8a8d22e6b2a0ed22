/*
 * Checks message boxes on two levels: BuildMessageBox gives a QMessageBox whose properties are
 * read without showing it, and ShowMessageBox runs one and returns the id of the chosen button.
 * Since showing blocks the caller, AnswerNextBox is called first to click a button once the box is
 * up. The last test does the same from a worker thread while the main thread turns the event loop.
 */
#include "qtbase/message_box.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <atomic>
#include <thread>

#include "qtbase/testsupport/qt_app.h"

namespace kestrel::qtbase {
namespace {

using MessageBoxTest = test::QtTest;

// One style with the Qt properties it must lead to. The buttons are a set of flags, so their order
// is not checked.
struct BoxCase {
  std::string_view caption;
  std::uint32_t style;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton default_button;
  bool topmost;
};

TEST_F(MessageBoxTest, CaptionsIconsButtonsAndPlacement) {
  const BoxCase cases[] = {
      {kCaption, kMbOk | kMbIconInformation | kMbTopmost, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok,
       true},
      {kCaption, kMbOk | kMbIconWarning | kMbSystemModal, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, true},
      {kSettingsCaption, kMbOkCancel | kMbIconError, QMessageBox::Critical, QMessageBox::Ok | QMessageBox::Cancel,
       QMessageBox::Ok, false},
      {kSettingsCaption, kMbYesNoCancel | kMbIconWarning | kMbDefaultButton2, QMessageBox::Warning,
       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No, false},
      {kCaption, kMbYesNo | kMbIconQuestion, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
       QMessageBox::Yes, false},
  };
  for (const auto& c : cases) {
    // The text mixes scripts and holds a line break, so a wrong decoding of UTF-8 or a lost
    // newline shows.
    auto box = BuildMessageBox(nullptr, "Grüße, Привет.\nSecond line", c.caption, c.style);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle().toStdString(), c.caption);
    EXPECT_EQ(box->text(), QString::fromUtf8("Grüße, Привет.\nSecond line"));
    EXPECT_EQ(box->icon(), c.icon);
    EXPECT_EQ(box->standardButtons(), c.buttons);
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->standardButton(box->defaultButton()), c.default_button);
    EXPECT_EQ(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.topmost);
    // Without a parent the box must still block the whole application, hence the check of its
    // modality.
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  }
  EXPECT_EQ(BuildMessageBox(nullptr, "x", kCaption, 0x5), nullptr);
  // A refused style gives 0 at once; no box comes up, so nothing has to be clicked.
  EXPECT_EQ(ShowMessageBox(nullptr, "x", kCaption, 0x5), 0);
}

// Clicks the button with the standard role of the box that comes up, and
// tells which thread showed it.
void AnswerNextBox(QMessageBox::StandardButton button, QString* text, QThread** shown_on) {
  // The pointers are captured by value because the callback runs after this function has returned.
  // What they point to must live until the box is answered.
  test::OnModalWindow([=](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    // Another kind of modal window is left alone and reported as not handled.
    if (!box) return false;
    *text = box->text();
    *shown_on = QThread::currentThread();
    // The click ends the box's own event loop, which lets ShowMessageBox return in the test.
    box->button(button)->click();
    return true;
  });
}

TEST_F(MessageBoxTest, ShowsAndGivesTheAnswer) {
  const struct {
    std::uint32_t style;
    QMessageBox::StandardButton click;
    int answer;
  } answers[] = {
      {kMbOk, QMessageBox::Ok, kIdOk},
      {kMbOkCancel, QMessageBox::Cancel, kIdCancel},
      {kMbYesNoCancel, QMessageBox::No, kIdNo},
      {kMbYesNo, QMessageBox::Yes, kIdYes},
  };
  for (const auto& a : answers) {
    QString text;
    QThread* shown_on = nullptr;
    // Must come before ShowMessageBox, which does not return until a button is clicked.
    AnswerNextBox(a.click, &text, &shown_on);
    EXPECT_EQ(ShowMessageBox(nullptr, "Question?", kCaption, a.style), a.answer);
    EXPECT_EQ(text, "Question?");
  }
}

TEST_F(MessageBoxTest, WorkerThreadsBoxIsShownOnTheGuiThread) {
  QString text;
  QThread* shown_on = nullptr;
  AnswerNextBox(QMessageBox::Cancel, &text, &shown_on);
  // -1 means no answer yet; the worker's store of the answer ends the wait below.
  std::atomic<int> answer{-1};
  std::thread worker([&] { answer = ShowMessageBox(nullptr, "From a worker", kCaption, kMbOkCancel | kMbIconWarning); });
  // The box is shown on this thread, so its loop must turn while the worker waits; joining first
  // would hang.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return answer != -1; }));
  worker.join();
  EXPECT_EQ(answer, kIdCancel);
  EXPECT_EQ(text, "From a worker");
  EXPECT_EQ(shown_on, test::QtApp().thread());
}

}  // namespace
}  // namespace kestrel::qtbase
