/*
 * Builds the viewer's window and carries out its menu commands on the log behind the current tab.
 * Commands that work on a log find it through CurrentTab() and HandleOf(); afterwards the rows are
 * read again, through RefreshCurrentTab() after clearing and ForgetDrawnRows() after saving or
 * printing. The window keeps a reference to the caller's OpenLogs, which must outlive it. Closing
 * the window closes those logs, so they have to be opened again before its pages can show rows
 * again.
 */
#include "viewer/log_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QTreeView>

#include "qtbase/help_launcher.h"
#include "qtbase/message_box.h"
#include "viewer/log_lines.h"
#include "viewer/log_size_dialog.h"
#include "viewer/tab_printer.h"
#include "viewer/viewer_settings.h"
#include "viewer/viewer_strings.h"

namespace kestrel::logview {
namespace {

constexpr std::size_t kMaxProposedName = 260;

QString TableText(std::uint32_t id) { return QString::fromStdString(std::string(ViewerStrings().Text(id))); }

QString Label(int tab) {
  const std::string_view label = Tab(tab).label;
  // The length is passed along because a string_view need not end in a null character.
  return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
}

// Any answer other than Yes, such as closing the box, counts as No.
bool AskYesNo(QWidget* owner, std::uint32_t text_id) {
  const std::string text(ViewerStrings().Text(text_id));
  return qtbase::ShowMessageBox(owner, text, qtbase::kCaption, qtbase::kMbYesNo | qtbase::kMbIconQuestion) ==
         qtbase::kIdYes;
}

// The middle of the desktop, half its width and height.
QRect DefaultPlacement() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect desktop = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // A quarter of the desktop stays free on each side: the 1024 by 768 fallback gives a window at
  // (256, 192), 512 wide and 384 high.
  return QRect(desktop.left() + desktop.width() / 4, desktop.top() + desktop.height() / 4, desktop.width() / 2,
               desktop.height() / 2);
}

}  // namespace

LogWindow::LogWindow(OpenLogs& logs) : logs_(logs), tabs_(new QTabWidget(this)) {
  setObjectName("VexLog");
  setWindowTitle(TableText(kIdsTitle));
  setAttribute(Qt::WA_DeleteOnClose, false);

  QMenu* log_menu = menuBar()->addMenu("&Log");
  AddCommand(log_menu, kCmdClearTab, "&Clear Tab");
  AddCommand(log_menu, kCmdClearAll, "Clear &All Tabs");
  AddCommand(log_menu, kCmdClearAtLogoff, "Clear All Tabs Upon &Logoff");
  AddCommand(log_menu, kCmdSave, "&Save Tab As...");
  AddCommand(log_menu, kCmdPrint, "&Print Tab...");
  AddCommand(log_menu, kCmdFileSize, "C&hange Tab File Size...");
  AddCommand(log_menu, kCmdExit, "E&xit");
  QMenu* edit_menu = menuBar()->addMenu("&Edit");
  AddCommand(edit_menu, kCmdCopy, "&Copy");
  AddCommand(edit_menu, kCmdSelectAll, "&Select All");
  QMenu* help_menu = menuBar()->addMenu("&Help");
  AddCommand(help_menu, kCmdHelp, "Help Topics\tF1");

  Command(kCmdClearAtLogoff)->setCheckable(true);
  Command(kCmdHelp)->setShortcut(QKeySequence(Qt::Key_F1));
  connect(Command(kCmdClearTab), &QAction::triggered, this, &LogWindow::ClearTab);
  connect(Command(kCmdClearAll), &QAction::triggered, this, &LogWindow::ClearAllTabs);
  connect(Command(kCmdClearAtLogoff), &QAction::triggered, this, &LogWindow::ToggleClearAtLogoff);
  connect(Command(kCmdSave), &QAction::triggered, this, &LogWindow::SaveTabAs);
  connect(Command(kCmdPrint), &QAction::triggered, this, &LogWindow::PrintTabWithDialog);
  connect(Command(kCmdFileSize), &QAction::triggered, this, &LogWindow::ChangeFileSize);
  // Exit takes the same path as the title bar's close button, so closeEvent() stores the settings
  // in both cases.
  connect(Command(kCmdExit), &QAction::triggered, this, &QWidget::close);
  connect(Command(kCmdCopy), &QAction::triggered, this, &LogWindow::Copy);
  connect(Command(kCmdSelectAll), &QAction::triggered, this, &LogWindow::SelectAll);
  connect(Command(kCmdHelp), &QAction::triggered, this, &LogWindow::ShowHelp);

  QFont tab_font("Helv");
  tabs_->setFont(tab_font);
  for (int tab = 0; tab < kTabCount; ++tab) {
    auto* page = new LogPage(tab, tabs_);
    page->setFont(font());
    pages_[static_cast<std::size_t>(tab)] = page;
    tabs_->addTab(page, Label(tab));
    connect(page, &LogPage::refreshRequested, this, &LogWindow::RefreshCurrentTab);
    connect(page, &LogPage::goToRequested, this, &LogWindow::GoTo);
  }
  setCentralWidget(tabs_);
  // Connected only after the pages are added: the first addTab() already changes the current index
  // and would otherwise start a refresh while the window is still being built.
  connect(tabs_, &QTabWidget::currentChanged, this, &LogWindow::onTabChanged);

  QRect placement = DefaultPlacement();
  if (const auto stored = ReadPosition()) {
    // Stored right and bottom edges lie one past the last pixel, while QRect's corner is the last
    // pixel itself. Left 100 and right 900 give a width of 800.
    placement = QRect(QPoint(stored->left, stored->top), QPoint(stored->right - 1, stored->bottom - 1));
  }
  setGeometry(placement);
  Command(kCmdClearAtLogoff)->setChecked(ReadClearAtLogoff());
}

void LogWindow::AddCommand(QMenu* menu, int id, const char* text) {
  QAction* action = menu->addAction(text);
  // The object name is the only link between an identifier and its action. Command() searches for
  // it and returns null for an identifier that was not added here.
  action->setObjectName(QStringLiteral("cmd%1").arg(id));
}

QAction* LogWindow::Command(int id) const { return findChild<QAction*>(QStringLiteral("cmd%1").arg(id)); }

int LogWindow::CurrentTab() const { return tabs_->currentIndex(); }

EventFileHandle* LogWindow::HandleOf(int tab) const { return logs_.Handle(Tab(tab).log_id); }

void LogWindow::ForgetDrawnRows() {
  // All pages drop their rows, but only the visible one needs a repaint now; the others are
  // refreshed when their tab is selected.
  for (LogPage* page : pages_) page->model().page().Forget();
  if (IsTab(CurrentTab())) Page(CurrentTab())->list()->viewport()->update();
}

void LogWindow::SelectSavedTab() {
  const int tab = ReadTabIndex();
  // QTabWidget sends currentChanged only when the index really changes, so a stored tab that is
  // already current has to be refreshed by a direct call.
  if (tab == CurrentTab()) {
    onTabChanged(tab);
  } else {
    tabs_->setCurrentIndex(tab);
  }
}

void LogWindow::onTabChanged(int tab) {
  if (!IsTab(tab)) return;
  RefreshCurrentTab();
}

void LogWindow::RefreshCurrentTab() {
  const int tab = CurrentTab();
  if (IsTab(tab)) Page(tab)->Refresh(logs_.calls(), HandleOf(tab));
}

void LogWindow::ClearTab() {
  if (!AskYesNo(this, kIdsClearTab)) return;
  // A non-null handle implies that the calls exist, because OpenLogs fills its slots only through
  // them.
  if (EventFileHandle* handle = HandleOf(CurrentTab())) logs_.calls()->file_reset(handle);
  RefreshCurrentTab();
}

void LogWindow::ClearAllTabs() {
  if (!AskYesNo(this, kIdsClearAll)) return;
  logs_.ResetAll();
  RefreshCurrentTab();
}

void LogWindow::ToggleClearAtLogoff() {
  // The stored setting is what gets flipped, not the check mark, which Qt has already toggled by
  // itself. Setting the mark afterwards brings both into line, and it does not run this slot again
  // because setChecked() does not emit triggered.
  const bool clear = !ReadClearAtLogoff();
  WriteClearAtLogoff(clear);
  Command(kCmdClearAtLogoff)->setChecked(clear);
}

void LogWindow::SaveTabAs() {
  const int tab = CurrentTab();
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter("Text Files (*.txt)");
  dialog.setDefaultSuffix("txt");
  dialog.selectFile(Label(tab).left(static_cast<qsizetype>(kMaxProposedName)));
  // A cancelled dialog ends here, before any file is touched.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SaveTabTo(dialog.selectedFiles().first().toStdString());
}

bool LogWindow::SaveTabTo(const std::filesystem::path& file) {
  const int tab = CurrentTab();
  const EventCalls* calls = logs_.calls();
  EventFileHandle* handle = HandleOf(tab);
  // The page's filter goes along, so the export can follow the choice made on the tab. Without
  // calls or an open handle, nothing is written and the result is false.
  const bool saved = calls && handle && SaveTabFile(file, tab, *calls, handle, Page(tab)->filter());
  ForgetDrawnRows();
  return saved;
}

void LogWindow::PrintTabWithDialog() {
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() != QDialog::Accepted) return;
  PrintTabTo(printer);
}

bool LogWindow::PrintTabTo(QPrinter& printer) {
  const int tab = CurrentTab();
  const EventCalls* calls = logs_.calls();
  EventFileHandle* handle = HandleOf(tab);
  // This check has to come before the override cursor is set: Qt stacks those cursors, and a
  // return between setting and restoring would leave the wait cursor on.
  if (!calls || !handle) return false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  printer.setDocName("Kestrel");
  const bool printed = PrintTab(printer, tab, *calls, handle, Page(tab)->filter(), Page(tab)->list()->font());
  QApplication::restoreOverrideCursor();
  ForgetDrawnRows();
  return printed;
}

void LogWindow::ChangeFileSize() {
  if (!logs_.calls()) return;
  LogSizeDialog dialog(*logs_.calls(), CurrentTab(), this);
  dialog.exec();
}

void LogWindow::Copy() {
  LogPage* page = Page(CurrentTab());
  // The keyboard focus decides what is copied: the selected text of the details, or the selected
  // events of the list. With the focus elsewhere, the clipboard keeps its content.
  if (page->details()->hasFocus()) {
    page->details()->copy();
    return;
  }
  if (!page->list()->hasFocus() || !logs_.calls()) return;
  const std::vector<std::uint32_t> sequences = page->SelectedSequences();
  const std::string text = CopyEvents(*logs_.calls(), HandleOf(CurrentTab()), sequences);
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(QString::fromStdString(text));
}

void LogWindow::SelectAll() {
  LogPage* page = Page(CurrentTab());
  if (page->list()->hasFocus()) {
    page->list()->selectAll();
  } else if (page->details()->hasFocus()) {
    page->details()->selectAll();
  }
}

void LogWindow::ShowHelp() { qtbase::OpenHelpTopic(kHelpFile, Tab(CurrentTab()).help_topic); }

void LogWindow::GoTo() {
  LogPage* page = Page(CurrentTab());
  const int row = page->CurrentRow();
  // No current row means there is nothing to open.
  if (row < 0) return;
  const auto event = page->model().page().Event(row);
  // The URL is one argument of the browser's argument vector, exactly as
  // logged: no shell sees it, and quotes in it are kept.
  if (event) qtbase::OpenInBrowser(event->message);
}

void LogWindow::closeEvent(QCloseEvent* event) {
  WriteTabIndex(CurrentTab());
  const QRect frame = geometry();
  // Converts to edges one past the last pixel, the reverse of the constructor: a last column of
  // 899 is stored as 900.
  const settings::SettingsRect rect{frame.left(), frame.top(), frame.right() + 1, frame.bottom() + 1};
  // Only a window wholly left of and above the origin is left out. One with some negative edges,
  // as on a monitor to the left of the primary one, is still stored.
  const bool all_negative = rect.left < 0 && rect.top < 0 && rect.right < 0 && rect.bottom < 0;
  if (!isMinimized() && !all_negative) WritePosition(rect);
  hide();
  logs_.CloseAll();
  for (LogPage* page : pages_) {
    page->StoreColumnWidths();
    // The rows refer to handles that are closed now.
    page->Refresh(nullptr, nullptr);
  }
  // The window is already hidden, and refusing the event keeps Qt from closing it as well.
  event->ignore();
}

}  // namespace kestrel::logview
