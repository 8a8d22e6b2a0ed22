/*
 * Drives the real password dialog, mostly through the Vex calls that programs use. Asking for the
 * password blocks until the prompt closes, so a test first registers a handler for the modal
 * window, which types and clicks from inside that call. A handler returns false for a window that
 * is not its own and true once it has acted. The fixture sets the password "Geheim" and turns
 * protection on before each test.
 */
#include "password/password_dialog.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "password/vexpw.h"
#include "qtbase/testsupport/browser_recorder.h"
#include "qtbase/testsupport/qt_app.h"
#include "registry/registry.h"
#include "testsupport/temp_root.h"

namespace kestrel::pw {
namespace {

QString Utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Matches type and object name together, so a control of another class under the right name counts
// as missing.
template <typename T>
T* Control(QWidget* dialog, const char* name) {
  T* control = dialog->findChild<T*>(name);
  EXPECT_NE(control, nullptr) << name;
  return control;
}

class PasswordDialogTest : public test::QtTest {
 protected:
  void SetUp() override {
    test::QtTest::SetUp();
    ASSERT_EQ(VexSetPassword("Geheim"), 1);
    ASSERT_EQ(VexSetUsePassword(1), 1);
  }
  // Runs even when an assertion ends a test early, so the help directory never leaks into the next
  // test. The hives are closed while root_ still exists, since members are destroyed after
  // TearDown.
  void TearDown() override {
    unsetenv("KESTREL_HELP_DIR");
    reg::CloseAllHives();
  }

  // Types into the prompt that comes up and presses one of its buttons;
  // answers a "Password incorrect." box that follows and counts it.
  void AnswerPrompt(const QString& typed, const char* button) {
    test::OnModalWindow([this, typed, button](QWidget* modal) {
      if (modal->objectName() != "dlg101") return false;
      prompts_seen_++;
      QTest::keyClicks(Control<QLineEdit>(modal, "ctl1001"), typed);
      // Registered before the click, because a wrong password brings the box up before click()
      // returns.
      test::OnModalWindow([this](QWidget* box) {
        auto* message = qobject_cast<QMessageBox*>(box);
        if (!message) return false;
        // Only recorded here; the test compares the texts after the prompt has returned.
        incorrect_texts_.push_back(message->text());
        incorrect_titles_.push_back(message->windowTitle());
        message->button(QMessageBox::Ok)->click();
        return true;
      });
      Control<QPushButton>(modal, button)->click();
      return true;
    });
  }

  test::TempRoot root_;
  int prompts_seen_ = 0;
  QStringList incorrect_texts_;
  QStringList incorrect_titles_;
};

// "geheim" differs from the password only in the case of one letter and must be refused.
// Cancelling gives 0 although the right password was typed, and without the box.
TEST_F(PasswordDialogTest, RightWrongAndCancelThroughTheRealDialog) {
  const struct {
    const char* typed;
    const char* button;
    int result;
    int incorrect_shown;
  } cases[] = {
      {"Geheim", "ctl1", 1, 0},
      {"geheim", "ctl1", 0, 1},
      {"Geheim", "ctl2", 0, 0},
  };
  for (const auto& c : cases) {
    // All cases share one fixture, so the records of the previous one are cleared.
    prompts_seen_ = 0;
    incorrect_texts_.clear();
    incorrect_titles_.clear();
    AnswerPrompt(c.typed, c.button);
    EXPECT_EQ(VexAskUserForPassword(), c.result) << c.typed << " " << c.button;
    EXPECT_EQ(prompts_seen_, 1);
    ASSERT_EQ(incorrect_texts_.size(), c.incorrect_shown) << c.typed;
    if (c.incorrect_shown) {
      EXPECT_EQ(incorrect_texts_.front(), "Password incorrect.");
      EXPECT_EQ(incorrect_titles_.front(), "Kestrel");
    }
  }
  // Protection off: no prompt at all (one would be cancelled and counted).
  ASSERT_EQ(VexSetUsePassword(0), 1);
  prompts_seen_ = 0;
  AnswerPrompt("", "ctl2");
  // With protection off the answer is 1, as if the right password had been given.
  EXPECT_EQ(VexAskUserForPassword(), 1);
  EXPECT_EQ(prompts_seen_, 0);
}

// Lets a dialog be built without the stored password or a message box; it knows the same password
// as the fixture.
class FakeEnvironment final : public PromptEnvironment {
 public:
  std::optional<Md5Digest> StoredDigest() override { return Md5Of("Geheim"); }
  void ShowIncorrect() override { ++incorrect; }
  void OpenHelp(std::string_view, std::uint32_t topic) override { topics.push_back(topic); }
  int incorrect = 0;
  std::vector<std::uint32_t> topics;
};

TEST_F(PasswordDialogTest, TextsControlsAndScreenshot) {
  FakeEnvironment env;
  PasswordDialog dialog(env);
  // show() returns at once, unlike Run(), so the test can inspect the open dialog itself.
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.windowTitle(), "Kestrel");
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(dialog.parentWidget(), nullptr);
  EXPECT_TRUE(dialog.isModal());
  EXPECT_EQ(Control<QLabel>(&dialog, "ctl1002")->text(),
            Utf8("Der Zugang wurde durch ein Kennwort geschützt. Geben Sie das Kennwort ein, um Zugang zu erhalten."));
  EXPECT_EQ(Control<QLabel>(&dialog, "ctl1003")->text(), "Kennwort");
  EXPECT_EQ(Control<QPushButton>(&dialog, "ctl1")->text(), "OK");
  EXPECT_EQ(Control<QPushButton>(&dialog, "ctl2")->text(), "Abbrechen");
  EXPECT_EQ(Control<QPushButton>(&dialog, "ctl9")->text(), "Hilfe");
  QLineEdit* field = Control<QLineEdit>(&dialog, "ctl1001");
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);

  // The 32nd character is not taken.
  QTest::keyClicks(field, QString(32, 'q'));
  EXPECT_EQ(field->text(), QString(31, 'q'));

  const std::filesystem::path shot = root_.path() / "password_prompt.png";
  ASSERT_TRUE(test::SaveScreenshot(dialog, shot));
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(shot.string())));
  // The picture is in device pixels: a dialog 360 wide at a ratio of 2 gives 720.
  EXPECT_EQ(image.size(), dialog.size() * dialog.devicePixelRatio());
}

TEST_F(PasswordDialogTest, HelpOpensTopic1000AndKeepsThePromptOpen) {
  setenv("KESTREL_HELP_DIR", (root_.path() / "help").c_str(), 1);
  std::filesystem::create_directories(root_.path() / "help" / "plx");
  // The page lies where the prompt's help file "plx" and topic 1000 are expected to lead.
  std::ofstream(root_.path() / "help" / "plx" / "1000.html") << "<html></html>";
  test::BrowserRecorder browser(root_.path() / "browser", "\"%1\"");
  ASSERT_TRUE(browser.ok());

  std::optional<std::vector<std::string>> call;
  // Starts as false, so the test also fails if the handler never gets that far.
  bool open_after_help = false;
  test::OnModalWindow([&](QWidget* modal) {
    if (modal->objectName() != "dlg101") return false;
    QTest::keyClicks(Control<QLineEdit>(modal, "ctl1001"), "Geh");
    Control<QPushButton>(modal, "ctl9")->click();
    call = browser.WaitForCall();
    // Lets pending events run first, so that a close queued by the help button would be noticed.
    QCoreApplication::processEvents();
    open_after_help = modal->isVisible() && QApplication::activeModalWidget() == modal;
    // Still the same prompt, with what was typed: finish the password.
    QTest::keyClicks(Control<QLineEdit>(modal, "ctl1001"), "eim");
    // "Geh" and "eim" make the password only if the first part outlived the help call, which the
    // result 1 confirms.
    Control<QPushButton>(modal, "ctl1")->click();
    return true;
  });
  EXPECT_EQ(VexAskUserForPassword(), 1);
  EXPECT_TRUE(open_after_help);
  ASSERT_TRUE(call);
  EXPECT_EQ(*call, std::vector<std::string>{(root_.path() / "help" / "plx" / "1000.html").string()});
  EXPECT_EQ(browser.Calls().size(), 1u);
}

// The prompt is asked for on a worker thread, but its widgets must live on the GUI thread, so the
// handler notes the thread it runs on.
TEST_F(PasswordDialogTest, WorkerThreadsPromptRunsOnTheGuiThread) {
  QThread* prompt_thread = nullptr;
  test::OnModalWindow([&](QWidget* modal) {
    if (modal->objectName() != "dlg101") return false;
    prompt_thread = QThread::currentThread();
    QTest::keyClicks(Control<QLineEdit>(modal, "ctl1001"), "Geheim");
    Control<QPushButton>(modal, "ctl1")->click();
    return true;
  });
  // -1 is neither answer and so marks a call still running. Atomic, as the worker writes it while
  // this thread polls.
  std::atomic<int> result{-1};
  std::thread worker([&] { result = VexAskUserForPassword(); });
  // This thread has to keep processing events for the prompt to appear; joining straight away
  // would leave both threads waiting for each other.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return result != -1; }));
  worker.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(prompt_thread, test::QtApp().thread());
}

}  // namespace
}  // namespace kestrel::pw
