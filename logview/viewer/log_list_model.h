// A tab's rows for the list view. The rows are sequence numbers only; the
// texts and the icon of a row are read and formatted when the view draws it.
#pragma once
#include <QAbstractTableModel>

#include "viewer/log_page_model.h"

namespace kestrel::logview {

// The icon index of a row's first cell (an int, kNoIcon for none).
inline constexpr int kIconIndexRole = Qt::UserRole + 1;

class LogListModel final : public QAbstractTableModel {
 public:
  explicit LogListModel(int tab, QObject* parent = nullptr);

  // Rebuilds the rows (see LogPageModel::Refresh).
  void Refresh(const EventCalls* calls, EventFileHandle* handle, const TypeFilter& filter);

  const LogPageModel& page() const { return page_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  LogPageModel page_;
};

}  // namespace kestrel::logview
