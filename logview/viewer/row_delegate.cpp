/*
 * Paints a list cell from the model's data: background, icon, text fitted to the column, then the
 * focus frame. paint() leaves shortening to FitText() and uses its cut flag to choose the
 * alignment.
 */
#include "viewer/row_delegate.h"

#include <QPainter>
#include <QPen>
#include <QStyle>

#include "viewer/log_list_model.h"
#include "viewer/row_icons.h"

namespace kestrel::logview {

QString FitText(const QFontMetrics& metrics, const QString& text, int width, bool* cut) {
  *cut = false;
  if (metrics.horizontalAdvance(text) <= width) return text;
  *cut = true;
  const QString ellipsis(QChar(0x2026));
  // Checked first because an elided text is at least as wide as its ellipsis. The result is then
  // empty, yet *cut stays true.
  if (metrics.horizontalAdvance(ellipsis) > width) return {};
  return metrics.elidedText(text, Qt::ElideRight, width);
}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& palette = option.palette;
  // The painter is shared with the cells drawn later, so the font and pen set below must be undone
  // by restore().
  painter->save();
  painter->fillRect(option.rect, selected ? palette.highlight() : palette.base());
  QRect text_rect = option.rect;
  if (index.column() == 0) {
    const QPixmap icon = RowIconImage(index.data(kIconIndexRole).toInt());
    if (!icon.isNull()) {
      // Centres the icon vertically: a row 20 pixels high leaves 2 above it.
      const int top = option.rect.top() + (option.rect.height() - kRowIconSize) / 2;
      painter->drawPixmap(option.rect.left() + 1, top, icon);
    }
    // The indent applies even without an icon, which keeps the texts of the column in line.
    text_rect.setLeft(option.rect.left() + kIconTextIndent);
  } else {
    text_rect.setLeft(option.rect.left() + 2);
  }
  // In a first column 80 pixels wide, the text gets 80 - 18 - 4 = 58 pixels; in another column of
  // that width, 80 - 2 - 4 = 74.
  text_rect.setRight(option.rect.right() - kCellRightRoom);
  bool cut = false;
  const QString text = FitText(option.fontMetrics, index.data(Qt::DisplayRole).toString(), text_rect.width(), &cut);
  const auto alignment = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
  // A cut text goes to the left even in a number column, so that its beginning stays at the usual
  // place.
  const Qt::Alignment placed = cut ? Qt::AlignLeft | Qt::AlignVCenter : alignment;
  painter->setFont(option.font);
  painter->setPen(selected ? palette.highlightedText().color() : palette.text().color());
  painter->drawText(text_rect, static_cast<int>(placed) | Qt::TextSingleLine, text);
  if (option.state & QStyle::State_HasFocus) {
    // One frame around the whole row: each cell draws its part of it.
    const QRect r = option.rect.adjusted(0, 0, -1, -1);
    painter->setPen(QPen(selected ? palette.highlightedText().color() : palette.text().color(), 1, Qt::DotLine));
    painter->drawLine(r.topLeft(), r.topRight());
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    if (index.column() == 0) painter->drawLine(r.topLeft(), r.bottomLeft());
    if (index.column() == index.model()->columnCount() - 1) painter->drawLine(r.topRight(), r.bottomRight());
  }
  painter->restore();
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QSize text = QStyledItemDelegate::sizeHint(option, index);
  // The icon's 16 pixels plus 2 set a minimum height of 18; a larger font still makes the row
  // taller.
  return QSize(text.width(), std::max(text.height(), kRowIconSize + 2));
}

}  // namespace kestrel::logview
