// The log viewer's main window "VexLog": the six tab pages, the menus, and
// what their commands do. Closing it only hides it (storing the tab, the
// position and the column widths, and closing the logs); it lives until the
// process ends.
#pragma once
#include <QMainWindow>
#include <array>
#include <filesystem>

#include "viewer/log_page.h"
#include "viewer/log_tabs.h"
#include "viewer/open_logs.h"

class QAction;
class QPrinter;
class QTabWidget;

namespace kestrel::logview {

// Menu commands, by their identifiers.
inline constexpr int kCmdClearAll = 40001;
inline constexpr int kCmdFileSize = 40002;
inline constexpr int kCmdPrint = 40003;
inline constexpr int kCmdCopy = 40004;
inline constexpr int kCmdSelectAll = 40005;
inline constexpr int kCmdHelp = 40006;
inline constexpr int kCmdClearTab = 40007;
inline constexpr int kCmdSave = 40008;
inline constexpr int kCmdClearAtLogoff = 40009;
inline constexpr int kCmdExit = 40010;

inline constexpr const char* kHelpFile = "plx.hlp>REF";

class LogWindow final : public QMainWindow {
  Q_OBJECT

 public:
  explicit LogWindow(OpenLogs& logs);

  int CurrentTab() const;
  LogPage* Page(int tab) const { return pages_[static_cast<std::size_t>(tab)]; }
  QTabWidget* tabs() const { return tabs_; }
  // The menu item of a command (its object name is "cmd<id>").
  QAction* Command(int id) const;

  // Message 2024: show the stored tab. Message 2025: refresh the current one.
  void SelectSavedTab();
  void RefreshCurrentTab();

  // The commands, as the menus call them.
  void ClearTab();
  void ClearAllTabs();
  void ToggleClearAtLogoff();
  void SaveTabAs();
  void PrintTabWithDialog();
  void ChangeFileSize();
  void Copy();
  void SelectAll();
  void ShowHelp();

  // The work behind "Save Tab As" and "Print Tab" once their dialogs have answered.
  bool SaveTabTo(const std::filesystem::path& file);
  bool PrintTabTo(QPrinter& printer);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void onTabChanged(int tab);
  void GoTo();
  void AddCommand(QMenu* menu, int id, const char* text);
  EventFileHandle* HandleOf(int tab) const;
  // After another action brought a log's copy up to date, rows drawn from it
  // are read again.
  void ForgetDrawnRows();

  OpenLogs& logs_;
  QTabWidget* tabs_;
  std::array<LogPage*, kTabCount> pages_{};
};

}  // namespace kestrel::logview
