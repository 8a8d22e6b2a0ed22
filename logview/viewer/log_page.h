// The page of one tab: the list of its events, the details box under it
// showing the selected event's whole message, "Refresh", and the controls
// only some tabs show ("Go to" on Web History, the type boxes on System).
// Every page has all of them; the others stay hidden.
#pragma once
#include <QWidget>
#include <array>

#include "viewer/log_list_model.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QTreeView;

namespace kestrel::logview {

inline constexpr int kIdRefresh = 1000;
inline constexpr int kIdGoTo = 1003;
inline constexpr int kIdError = 1005;
inline constexpr int kIdWarning = 1006;
inline constexpr int kIdInformation = 1007;
inline constexpr int kIdAlert = 1008;
inline constexpr int kIdSystem = 1009;

class LogPage final : public QWidget {
  Q_OBJECT

 public:
  LogPage(int tab, QWidget* parent = nullptr);

  int tab() const { return tab_; }
  QTreeView* list() const { return list_; }
  QPlainTextEdit* details() const { return details_; }
  const LogListModel& model() const { return *model_; }
  const TypeFilter& filter() const { return filter_; }

  // Lists the log again (the wait cursor meanwhile), empties the details
  // box, and selects and focuses the first row.
  void Refresh(const EventCalls* calls, EventFileHandle* handle);

  // The sequence numbers of the selected rows, in list order.
  std::vector<std::uint32_t> SelectedSequences() const;
  // The row that is current, or -1.
  int CurrentRow() const;

  // The column widths as shown, and storing them in the settings.
  void StoreColumnWidths() const;

 signals:
  void refreshRequested();
  void goToRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void onRowSelected();
  void onFilterBoxToggled(int id, bool checked);
  void PlaceControls();

  int tab_;
  LogListModel* model_;
  QTreeView* list_;
  QPlainTextEdit* details_;
  QPushButton* refresh_;
  QPushButton* go_to_;
  std::array<QCheckBox*, 5> boxes_{};  // Error, Warning, Information, Alert, System
  TypeFilter filter_;
};

}  // namespace kestrel::logview
