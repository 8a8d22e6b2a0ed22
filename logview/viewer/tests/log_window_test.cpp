// The viewer window over real logs, offscreen: its tabs and columns, the
// System boxes, the details box, closing and reopening, "Go to", saving,
// copying, clearing, the file size dialog and help.
#include "viewer/log_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QtTest/QTest>
#include <fstream>

#include "qtbase/help_ids.h"
#include "qtbase/testsupport/browser_recorder.h"
#include "viewer/log_size_dialog.h"
#include "viewer/viewer_settings.h"
#include "viewer_fixture.h"

namespace kestrel::logview::test {
namespace {

// Ids of the logs, for ReportText and Handle. The window's pages are reached with the kTab numbers
// instead.
constexpr std::uint32_t kSystemLog = 0;
constexpr std::uint32_t kFirewallLog = 1;
constexpr std::uint32_t kWebHistoryLog = 2;

// Holds the window as a member so that a test can use it freely and TearDown decides when it goes.
// OpenWindow reads the stored tab, so a test that needs a certain tab calls WriteTabIndex before
// it.
class LogWindowTest : public ViewerTest {
 protected:
  // Opens the logs and a window on them, showing the stored tab.
  LogWindow& OpenWindow() {
    // The logs are opened before the window is made and the tab is chosen last, so the page that
    // comes up finds its log open.
    logs().OpenAll();
    window_ = std::make_unique<LogWindow>(logs());
    window_->show();
    window_->SelectSavedTab();
    return *window_;
  }
  void TearDown() override {
    // The window works on the fixture's logs, so it is destroyed before the base class tears its
    // own things down.
    window_.reset();
    ViewerTest::TearDown();
  }

  template <typename T>
  static T* Control(QWidget* page, std::uint32_t id) {
    // Controls are found by an object name made from their numeric id. The result is null when no
    // child has both that name and the type T, so a wrong id or class makes a caller fail.
    return page->findChild<T*>(QString::fromStdString(qtbase::ControlName(id)));
  }

  // Gives the event types from the top row down. An event that can no longer be read counts as 0,
  // which keeps positions in the result equal to row numbers.
  static std::vector<std::uint32_t> TypesShown(const LogPage& page) {
    std::vector<std::uint32_t> types;
    for (int row = 0; row < static_cast<int>(page.model().page().rows().size()); ++row) {
      const auto event = page.model().page().Event(row);
      types.push_back(event ? event->type : 0);
    }
    return types;
  }

  std::unique_ptr<LogWindow> window_;
};

TEST_F(LogWindowTest, ShowsTheSixTabsWithTheirColumns) {
  LogWindow& window = OpenWindow();
  EXPECT_EQ(window.windowTitle(), "Kestrel Event Log");
  // The order matters: each label is compared with the tab at the same index.
  const char* labels[] = {"Ad Blocking", "Connections", "Firewall", "Privacy", "System", "Web History"};
  ASSERT_EQ(window.tabs()->count(), kTabCount);
  for (int tab = 0; tab < kTabCount; ++tab) {
    SCOPED_TRACE(tab);
    EXPECT_EQ(window.tabs()->tabText(tab), labels[tab]);
    const QTreeView* list = window.Page(tab)->list();
    const auto columns = Tab(tab).columns;
    ASSERT_EQ(list->model()->columnCount(), static_cast<int>(columns.size()));
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
      EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal).toString().toStdString(), columns[c].title);
      // The last of fewer than seven columns is widened to the list.
      if (c + 1 < static_cast<int>(columns.size()) || columns.size() == 7) {
        EXPECT_EQ(list->columnWidth(c), columns[c].width);
      }
    }
    const bool web = tab == kTabWebHistory;
    const bool system = tab == kTabSystem;
    // Pages behind the current tab are hidden, so isVisible would be false for all their controls.
    // Asking for visibility relative to the page tells whether the control itself was hidden.
    EXPECT_EQ(Control<QPushButton>(window.Page(tab), 1003)->isVisibleTo(window.Page(tab)), web);
    for (std::uint32_t id = 1005; id <= 1009; ++id) {
      EXPECT_EQ(Control<QCheckBox>(window.Page(tab), id)->isVisibleTo(window.Page(tab)), system);
    }
  }
}

TEST_F(LogWindowTest, ClearingTheWarningBoxHidesWarningsOnTheSystemTabOnly) {
  RecordAllTypes("Firewall");
  // Both logs get the same five types, so any difference between the two tabs comes from the boxes
  // alone. Type 3 occurs twice to show that every warning goes, not just one.
  for (std::uint32_t type : {2u, 3u, 4u, 5u, 3u}) {
    ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, type, "system"));
    ASSERT_TRUE(ReportText(kFirewallLog, kTextMessage, type, "firewall"));
  }
  // Stored before the window is opened, because SelectSavedTab picks the tab from this setting.
  WriteTabIndex(kTabSystem);
  LogWindow& window = OpenWindow();
  LogPage* system = window.Page(kTabSystem);
  EXPECT_EQ(TypesShown(*system), (std::vector<std::uint32_t>{3, 5, 4, 3, 2}));
  // Box 1006 governs type 3. The types 3, 5, 4, 3, 2 shrink to 5, 4, 2 at once, with no refresh
  // asked for by the test.
  QTest::mouseClick(Control<QCheckBox>(system, 1006), Qt::LeftButton);
  EXPECT_EQ(TypesShown(*system), (std::vector<std::uint32_t>{5, 4, 2}));
  // "System" changes nothing.
  QTest::mouseClick(Control<QCheckBox>(system, 1009), Qt::LeftButton);
  EXPECT_EQ(TypesShown(*system), (std::vector<std::uint32_t>{5, 4, 2}));

  // The box is still cleared at this point, yet the Firewall tab lists both of its warnings.
  window.tabs()->setCurrentIndex(kTabFirewall);
  EXPECT_EQ(TypesShown(*window.Page(kTabFirewall)), (std::vector<std::uint32_t>{3, 5, 4, 3, 2}));
}

TEST_F(LogWindowTest, SelectingARowShowsItsWholeMessage) {
  ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, 4, "older\r\nsecond line"));
  ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, 4, "newest"));
  WriteTabIndex(kTabSystem);
  LogWindow& window = OpenWindow();
  LogPage* page = window.Page(kTabSystem);
  // Nothing has been selected by the test so far: opening the tab already shows the newest event's
  // message.
  EXPECT_EQ(page->details()->toPlainText(), "newest");
  page->list()->setCurrentIndex(page->list()->model()->index(1, 0));
  // The text box turns \r\n into its own line breaks, which toPlainText gives back as \n.
  EXPECT_EQ(page->details()->toPlainText(), "older\nsecond line");
}

TEST_F(LogWindowTest, ALogThatIsNotOpenLeavesItsTabEmptyAndItsActionsDoNothing) {
  ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, 2, "not shown"));
  WriteTabIndex(kTabSystem);
  // Built directly and not through OpenWindow, which would open the logs.
  LogWindow window(logs());  // the logs were never opened
  window.show();
  window.SelectSavedTab();
  EXPECT_TRUE(window.Page(kTabSystem)->model().page().rows().empty());
  const auto file = root_.path() / "never.txt";
  // Besides returning false, saving must not leave an empty file behind, which the next check
  // makes sure of.
  EXPECT_FALSE(window.SaveTabTo(file));
  EXPECT_FALSE(std::filesystem::exists(file));
  QPrinter printer;
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString((root_.path() / "never.pdf").string()));
  // Printing goes to a PDF here so that a started print job would show up as a file on disk.
  EXPECT_FALSE(window.PrintTabTo(printer));
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "never.pdf"));
}

TEST_F(LogWindowTest, ClosingHidesAndStoresWhatTheNextWindowOpensWith) {
  LogWindow& window = OpenWindow();
  window.setGeometry(100, 120, 640, 400);
  window.tabs()->setCurrentIndex(kTabPrivacy);
  window.Page(kTabPrivacy)->list()->setColumnWidth(0, 123);
  // This page is not the current tab. Its width is changed too, to show that closing stores the
  // columns of every page it should and not just those in view.
  window.Page(kTabConnections)->list()->setColumnWidth(3, 77);
  // Read back from the window because the platform may adjust the requested position or size; the
  // reopened window is compared with what was really in effect.
  const QRect before = window.geometry();
  window.close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(ReadTabIndex(), kTabPrivacy);
  EXPECT_EQ(ReadColumnWidth(kTabPrivacy, 0), 123);
  EXPECT_EQ(ReadColumnWidth(kTabConnections, 3), 77);
  // Closing the window closes the logs as well, so they have to be opened again before a second
  // window can list anything.
  EXPECT_EQ(logs().Handle(kSystemLog), nullptr);

  logs().OpenAll();
  // A second window object proves that tab, geometry and widths come from the settings and not
  // from the state of the first one.
  LogWindow again(logs());
  again.show();
  again.SelectSavedTab();
  EXPECT_EQ(again.CurrentTab(), kTabPrivacy);
  EXPECT_EQ(again.geometry(), before);
  EXPECT_EQ(again.Page(kTabPrivacy)->list()->columnWidth(0), 123);
}

TEST_F(LogWindowTest, ClosingWhileMinimisedKeepsTheStoredPosition) {
  // Stored before the window is opened, and recognisable by its numbers. If closing wrote the
  // minimised window's geometry, at least one of them would be expected to change.
  const settings::SettingsRect stored{10, 20, 510, 420};
  WritePosition(stored);
  LogWindow& window = OpenWindow();
  window.showMinimized();
  window.close();
  const auto position = ReadPosition();
  ASSERT_TRUE(position);
  EXPECT_EQ(position->left, 10);
  EXPECT_EQ(position->top, 20);
  EXPECT_EQ(position->right, 510);
  EXPECT_EQ(position->bottom, 420);
}

TEST_F(LogWindowTest, GoToOpensExactlyTheVisitedUrl) {
  // The recorder takes the browser's place and notes the arguments it is started with. In the
  // command, %1 marks where the URL goes, here after an option of its own.
  kestrel::test::BrowserRecorder browser(root_.path() / "browser", "--new-window \"%1\"");
  ASSERT_TRUE(browser.ok());
  // Holds a space, both kinds of quotes and shell syntax. All of it has to reach the browser
  // unchanged as one argument, neither split nor expanded.
  const std::string url = "http://example.com/a b?q=\"x\"&y=$(touch /tmp/kestrel-pwned);`id`|'z'";
  ASSERT_TRUE(ReportText(kWebHistoryLog, kUrlMessage, 4, url));
  WriteTabIndex(kTabWebHistory);
  LogWindow& window = OpenWindow();
  QTest::mouseClick(Control<QPushButton>(window.Page(kTabWebHistory), 1003), Qt::LeftButton);
  const auto call = browser.WaitForCall();
  ASSERT_TRUE(call);
  // Two arguments exactly: the option and the whole URL. Splitting at the space or at a quote
  // would give more.
  EXPECT_EQ(*call, (std::vector<std::string>{"--new-window", url}));
  // This file would exist if a shell had carried out the command written inside the URL.
  EXPECT_FALSE(std::filesystem::exists("/tmp/kestrel-pwned"));
}

TEST_F(LogWindowTest, SaveTabAsWritesTheFileChosenInTheDialog) {
  ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, 2, "saved"));
  WriteTabIndex(kTabSystem);
  LogWindow& window = OpenWindow();
  // Chosen without an extension on purpose; the result is looked for under the same name with
  // ".txt" added.
  const auto file = root_.path() / "chosen";
  QString proposed;
  // Set up ahead of the call because SaveTabAs waits in the modal dialog and returns only when
  // that is closed. The handler returns false for a window that isn't the file dialog.
  kestrel::test::OnModalWindow([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) return false;
    proposed = dialog->selectedFiles().value(0);
    dialog->selectFile(QString::fromStdString(file.string()));
    // QFileDialog declares accept as protected, while it is public in QDialog. The call is
    // virtual, so the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    return true;
  });
  window.SaveTabAs();
  EXPECT_TRUE(proposed.endsWith("/System.txt")) << proposed.toStdString();
  std::ifstream in(file.string() + ".txt", std::ios::binary);
  std::string header;
  std::getline(in, header);
  // getline removes only the \n, so the \r of the file's line end is still there.
  EXPECT_EQ(header, "System Event Log\r");
}

TEST_F(LogWindowTest, CopyTakesSelectedRowsOrTheDetailsSelection) {
  // Reported in this order, the rows from the top are "four", "three", "two" and "one".
  for (const char* text : {"one", "two", "three", "four"}) ASSERT_TRUE(ReportText(kFirewallLog, kTextMessage, 2, text));
  WriteTabIndex(kTabFirewall);
  LogWindow& window = OpenWindow();
  // Copy and SelectAll go by which control has the focus, and a control can only get it in an
  // active window. That is why the test waits for hasFocus before it goes on.
  QApplication::setActiveWindow(&window);
  LogPage* page = window.Page(kTabFirewall);
  page->list()->setFocus();
  ASSERT_TRUE(kestrel::test::ProcessEventsUntil([&] { return page->list()->hasFocus(); }));
  // Removes the row that was selected when the tab opened, so that only the rows picked below are
  // copied.
  page->list()->selectionModel()->clearSelection();
  // Leaves out row 2, so the selection has a gap: "four", "three" and "one" are copied, "two" is
  // not.
  for (int row : {0, 1, 3}) {
    page->list()->selectionModel()->select(page->list()->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  window.Copy();
  const QString copied = QGuiApplication::clipboard()->text();
  // Three line ends for three rows, so the last line is closed too.
  EXPECT_EQ(copied.count("\r\n"), 3);
  EXPECT_TRUE(copied.startsWith("Error "));
  EXPECT_TRUE(copied.contains(" IP Filter four\r\nError "));
  EXPECT_TRUE(copied.endsWith(" IP Filter one\r\n"));

  window.SelectAll();
  EXPECT_EQ(page->list()->selectionModel()->selectedRows().size(), 4);

  // With the focus in the details box the same two commands work on its text and no longer on the
  // rows.
  page->details()->setFocus();
  ASSERT_TRUE(kestrel::test::ProcessEventsUntil([&] { return page->details()->hasFocus(); }));
  window.SelectAll();
  window.Copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), page->details()->toPlainText());
}

TEST_F(LogWindowTest, ClearTabAsksAndClearsOnlyOnYes) {
  ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, 2, "kept"));
  ASSERT_TRUE(ReportText(kFirewallLog, kTextMessage, 2, "other log"));
  WriteTabIndex(kTabSystem);
  LogWindow& window = OpenWindow();
  // Runs the question twice with the two answers. The text is reset in each round, so each round
  // proves that its own box appeared.
  for (const auto button : {QMessageBox::No, QMessageBox::Yes}) {
    QString asked;
    // The message box blocks ClearTab until a button is clicked, so the handler has to be in place
    // before the call.
    kestrel::test::OnModalWindow([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) return false;
      asked = box->text();
      box->button(button)->click();
      return true;
    });
    window.ClearTab();
    EXPECT_EQ(asked, "Really clear the current tab's log?");
  }
  EXPECT_TRUE(window.Page(kTabSystem)->model().page().rows().empty());
  window.tabs()->setCurrentIndex(kTabFirewall);
  // Clearing is limited to the current tab's log: the event in the other log is still listed.
  EXPECT_EQ(window.Page(kTabFirewall)->model().page().rows().size(), 1u);
}

TEST_F(LogWindowTest, TheFileSizeDialogMapsStoredSizesToItsChoices) {
  // 100000 is none of the dialog's choices. The dialog has to show the first entry that is large
  // enough, which is index 2, 131072 bytes.
  ASSERT_EQ(calls().set_log_size("Firewall", 100000), err::kSuccess);
  WriteTabIndex(kTabFirewall);
  LogWindow& window = OpenWindow();
  // Starts at -1 so that a dialog that never appears can't pass as a choice.
  int shown = -1;
  QString name;
  kestrel::test::OnModalWindow([&](QWidget* modal) {
    auto* dialog = dynamic_cast<LogSizeDialog*>(modal);
    if (!dialog) return false;
    shown = dialog->sizes()->currentIndex();
    // Reading the text as a property works for any widget that has one, so the test doesn't depend
    // on the control's class.
    name = dialog->findChild<QWidget*>("ctl1005")->property("text").toString();
    dialog->sizes()->setCurrentIndex(0);
    dialog->accept();
    return true;
  });
  window.ChangeFileSize();
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(name, "Firewall");
  std::uint32_t stored = 0;
  // Index 0 was chosen and accepted, so the log's stored size is now that entry's 32768 bytes, no
  // longer 100000.
  ASSERT_EQ(calls().get_log_size("Firewall", &stored), err::kSuccess);
  EXPECT_EQ(stored, 32768u);
}

TEST_F(LogWindowTest, ClearAtLogoffFlipsTheSettingAndTheCheckMark) {
  LogWindow& window = OpenWindow();
  QAction* item = window.Command(kCmdClearAtLogoff);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->isChecked());
  // Each trigger flips both the check mark and the stored setting. The second one brings back the
  // starting state, so the two can't drift apart.
  item->trigger();
  EXPECT_TRUE(item->isChecked());
  EXPECT_TRUE(ReadClearAtLogoff());
  item->trigger();
  EXPECT_FALSE(item->isChecked());
  EXPECT_FALSE(ReadClearAtLogoff());
}

TEST_F(LogWindowTest, HelpOpensTheTopicOfTheCurrentTab) {
  const auto help = root_.path() / "help";
  std::filesystem::create_directories(help / "plx");
  // The two topics get files on disk so that help has real pages to open, one for each of the tabs
  // tried below.
  for (const char* topic : {"12040", "120010"}) std::ofstream(help / "plx" / (std::string(topic) + ".html")) << "x";
  // Set before help is first asked for, so that topics are looked up in the test's own folder.
  setenv("KESTREL_HELP_DIR", help.c_str(), 1);
  kestrel::test::BrowserRecorder browser(root_.path() / "browser", "\"%1\"");
  ASSERT_TRUE(browser.ok());
  WriteTabIndex(kTabSystem);
  LogWindow& window = OpenWindow();
  window.Command(kCmdHelp)->trigger();
  auto call = browser.WaitForCall();
  ASSERT_TRUE(call);
  // The command consists of %1 alone, so the last argument is the path of the page.
  EXPECT_EQ(call->back(), (help / "plx" / "12040.html").string());
  window.tabs()->setCurrentIndex(kTabAdBlocking);
  // Called directly this time, not through the menu command. The topic changes because the current
  // tab did.
  window.ShowHelp();
  call = browser.WaitForCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->back(), (help / "plx" / "120010.html").string());
  // Environment variables belong to the whole process, so this one is removed again for the tests
  // that follow.
  unsetenv("KESTREL_HELP_DIR");
}

}  // namespace
}  // namespace kestrel::logview::test
