/*
 * Checks that F1 and a right click open the help page of the control concerned. The fixture writes
 * pages below a temporary help folder, names its controls "ctl" plus an id, and gives ContextHelp
 * a table from id to topic. A BrowserRecorder takes the browser's place, so each test step can
 * compare the page path that would have been opened.
 */
#include "qtbase/context_help.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <fstream>

#include "qtbase/help_launcher.h"
#include "qtbase/testsupport/browser_recorder.h"
#include "qtbase/testsupport/qt_app.h"
#include "registry/registry.h"
#include "testsupport/temp_root.h"

namespace kestrel::qtbase {
namespace {

// Control id, then topic: ctl1002 leads to 501.html and ctl1003 to 502.html. Id 1004 has no row,
// which the no-help case relies on.
constexpr HelpId kTable[] = {{1002, 501}, {1003, 502}};

class ContextHelpTest : public test::QtTest {
 protected:
  void SetUp() override {
    test::QtTest::SetUp();
    setenv("KESTREL_HELP_DIR", (root_.path() / "help").c_str(), 1);
    for (const char* topic : {"501", "502", "503"}) {
      std::filesystem::create_directories(root_.path() / "help" / "plx");
      std::ofstream(root_.path() / "help" / "plx" / (std::string(topic) + ".html")) << "<html></html>";
    }
    dialog_ = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(dialog_.get());
    edit_ = new QLineEdit(dialog_.get());
    edit_->setObjectName("ctl1002");
    button_ = new QPushButton("Go", dialog_.get());
    button_->setObjectName("ctl1003");
    untabled_ = new QPushButton("Other", dialog_.get());
    untabled_->setObjectName("ctl1004");
    layout->addWidget(edit_);
    layout->addWidget(button_);
    layout->addWidget(untabled_);
    help_ = new ContextHelp(dialog_.get(), "plx.hlp>REF", kTable);
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
  }
  void TearDown() override {
    unsetenv("KESTREL_HELP_DIR");
    reg::CloseAllHives();
  }

  std::string Page(const char* topic) const { return (root_.path() / "help" / "plx" / topic).string() + ".html"; }

  test::TempRoot root_;
  std::unique_ptr<QDialog> dialog_;
  QLineEdit* edit_ = nullptr;
  QPushButton* button_ = nullptr;
  QPushButton* untabled_ = nullptr;
  ContextHelp* help_ = nullptr;
};

TEST_F(ContextHelpTest, F1AndRightClickOpenTheControlsTopic) {
  test::BrowserRecorder browser(root_.path() / "browser", "\"%1\"");
  ASSERT_TRUE(browser.ok());

  edit_->setFocus();
  // Focus may arrive only with later events, so the key press waits until the edit really has it.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return edit_->hasFocus(); }));
  QTest::keyClick(edit_, Qt::Key_F1);
  auto call = browser.WaitForCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(*call, std::vector<std::string>{Page("501")});

  const QPoint at = button_->geometry().center();
  // The event goes to the dialog, not to the button, with a position in the dialog's coordinates,
  // so the help has to find the control under that point.
  QContextMenuEvent right_click(QContextMenuEvent::Mouse, at, dialog_->mapToGlobal(at));
  QCoreApplication::sendEvent(dialog_.get(), &right_click);
  call = browser.WaitForCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(*call, std::vector<std::string>{Page("502")});

  // No entry, no help; the table is the dialog's only source of topics.
  EXPECT_FALSE(help_->ShowHelpFor(untabled_));
  EXPECT_FALSE(help_->ShowHelpFor(dialog_.get()));
  EXPECT_TRUE(help_->ShowHelpFor(button_));
  ASSERT_TRUE(browser.WaitForCall());
  // F1, the right click and the direct call for button_ make three; the two refused requests
  // started nothing.
  EXPECT_EQ(browser.Calls().size(), 3u);
}

}  // namespace
}  // namespace kestrel::qtbase
