// Draws the cells of a log list: the row's background in the selection or
// the list's colours, the icon in the first column with the text 18 pixels
// further right, each text cut with a trailing ellipsis to its column's width
// less 4 pixels, numbers right-aligned when they fit, and the focus frame.
#pragma once
#include <QFontMetrics>
#include <QString>
#include <QStyledItemDelegate>

namespace kestrel::logview {

// Where the text of a first column starts, from the cell's left edge.
inline constexpr int kIconTextIndent = 18;
// Room kept free at a column's right edge.
inline constexpr int kCellRightRoom = 4;

// `text` cut to `width` pixels with a trailing ellipsis, the empty text when
// not even the ellipsis fits. *cut tells whether it was shortened.
QString FitText(const QFontMetrics& metrics, const QString& text, int width, bool* cut);

class RowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Rows are tall enough for their icons.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace kestrel::logview
