/*
 * Adapts one tab's rows to Qt's table model. Refresh rebuilds the rows in page_, and data then
 * asks page_ for the texts or the icon of one cell at a time. Column counts, titles and alignment
 * come from the tab's description instead.
 */
#include "viewer/log_list_model.h"

#include "viewer/log_tabs.h"

namespace kestrel::logview {

LogListModel::LogListModel(int tab, QObject* parent) : QAbstractTableModel(parent), page_(tab) {}

void LogListModel::Refresh(const EventCalls* calls, EventFileHandle* handle, const TypeFilter& filter) {
  // The reset brackets the rebuild because any row may change or vanish; views drop their old
  // indexes with it.
  beginResetModel();
  page_.Refresh(calls, handle, filter);
  endResetModel();
}

int LogListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells have no children, which keeps the list flat in a tree
  // view.
  return parent.isValid() ? 0 : static_cast<int>(page_.rows().size());
}

int LogListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(Tab(page_.tab()).columns.size());
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole) {
    // This builds the texts of the whole row for one cell. It stays cheap because page_ keeps the
    // last row's event, so neighbouring cells share one read.
    const auto texts = page_.Texts(index.row());
    const auto column = static_cast<std::size_t>(index.column());
    return column < texts.size() ? QString::fromStdString(texts[column]) : QString();
  }
  if (role == kIconIndexRole && index.column() == 0) return page_.Icon(index.row());
  if (role == Qt::TextAlignmentRole) {
    const bool right = Tab(page_.tab()).columns[static_cast<std::size_t>(index.column())].right_aligned;
    return QVariant::fromValue(Qt::Alignment(right ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter));
  }
  return {};
}

QVariant LogListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  const auto columns = Tab(page_.tab()).columns;
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      static_cast<std::size_t>(section) >= columns.size()) {
    return {};
  }
  const std::string_view title = columns[static_cast<std::size_t>(section)].title;
  return QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
}

}  // namespace kestrel::logview
