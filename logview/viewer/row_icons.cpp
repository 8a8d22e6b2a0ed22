/*
 * Draws the row pictures in code and hands them out by index. The first call of RowIconImage()
 * runs Draw() for every index and keeps the results, so later calls only look them up. That first
 * call needs a running Qt application object, as pixmaps cannot be made without one. The indexes
 * are shared with RowIcon(), which picks them for the rows, so a change to the order has to be
 * made in both places.
 */
#include "viewer/row_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <array>

namespace kestrel::logview {
namespace {

void Disc(QPainter& p, QColor fill, QChar mark) {
  p.setPen(fill.darker(150));
  p.setBrush(fill);
  // The half-pixel edges put the one-pixel outline on pixel centres, which keeps it crisp under
  // antialiasing.
  p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  QFont font = p.font();
  font.setPixelSize(11);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 0, kRowIconSize, kRowIconSize), Qt::AlignCenter, QString(mark));
}

void Warning(QPainter& p) {
  const QPolygonF triangle({QPointF(8, 1.5), QPointF(14.5, 14.5), QPointF(1.5, 14.5)});
  p.setPen(QColor(150, 110, 0));
  p.setBrush(QColor(250, 200, 30));
  p.drawPolygon(triangle);
  QFont font = p.font();
  font.setPixelSize(10);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::black);
  // The text box starts 4 pixels down, so the mark sits in the wide lower part of the triangle.
  p.drawText(QRectF(0, 4, kRowIconSize, 11), Qt::AlignCenter, "!");
}

void Blocked(QPainter& p, QColor color) {
  p.setPen(QPen(color, 2));
  // No fill, so the row's background shows through the ring. With its pen 2 wide, the circle from
  // 2 to 14 covers 1 to 15 and stays inside the image.
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(2, 2, 12, 12));
  p.drawLine(QPointF(4, 12), QPointF(12, 4));
}

void Check(QPainter& p, QColor color) {
  p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
}

void Plug(QPainter& p, QColor color) {
  p.setPen(QPen(color.darker(140), 1));
  p.setBrush(color);
  // The body, with the cable running off to the right and two prongs on the left.
  p.drawRect(QRectF(2.5, 5.5, 6, 5));
  p.drawLine(QPointF(8.5, 8), QPointF(14, 8));
  p.drawLine(QPointF(0.5, 7), QPointF(2.5, 7));
  p.drawLine(QPointF(0.5, 9), QPointF(2.5, 9));
}

void Globe(QPainter& p) {
  p.setPen(QColor(20, 80, 160));
  p.setBrush(QColor(120, 180, 240));
  p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  p.setBrush(Qt::NoBrush);
  // An ellipse as high as the disc but narrower serves as the meridians, and the line below as the
  // equator.
  p.drawEllipse(QRectF(5, 1.5, 6, 13));
  p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
}

void Cookie(QPainter& p) {
  p.setPen(QColor(120, 70, 20));
  p.setBrush(QColor(210, 160, 90));
  p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  p.setBrush(QColor(90, 50, 10));
  for (const QPointF& chip : {QPointF(5, 5), QPointF(10, 6), QPointF(7, 10), QPointF(11, 11)}) {
    p.drawEllipse(chip, 1, 1);
  }
}

void Wall(QPainter& p) {
  p.setPen(QColor(90, 30, 20));
  p.setBrush(QColor(190, 70, 40));
  for (int row = 0; row < 4; ++row) {
    // Even rows start half a brick further left, so the joints alternate: row 0 has bricks at -3,
    // 3, 9 and 15, row 1 at 0, 6 and 12. What reaches past the image is clipped.
    const qreal offset = row % 2 ? 0 : -3;
    for (qreal x = offset; x < kRowIconSize; x += 6) p.drawRect(QRectF(x + 0.5, row * 4 + 0.5, 6, 4));
  }
}

QPixmap Draw(int index) {
  QPixmap image(kRowIconSize, kRowIconSize);
  // A new pixmap's content is undefined until it is filled; transparent lets the selection colour
  // show around the picture.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  switch (index) {
    case 0: Disc(p, QColor(200, 30, 30), QChar('x')); break;
    case 1: Warning(p); break;
    case 2: Disc(p, QColor(30, 90, 200), QChar('i')); break;
    case 3: Disc(p, QColor(230, 120, 0), QChar('!')); break;
    case 4: Disc(p, QColor(100, 100, 110), QChar('S')); break;
    case 5: Blocked(p, QColor(200, 30, 30)); break;
    case 6: Cookie(p); break;
    case 7: Plug(p, QColor(60, 170, 60)); break;
    case 8: Plug(p, QColor(150, 150, 150)); break;
    case 9: Globe(p); break;
    case 10: Check(p, QColor(30, 150, 30)); break;
    case 11: Wall(p); break;
    default: break;
  }
  return image;
}

}  // namespace

QPixmap RowIconImage(int index) {
  // This also turns kNoIcon (-1) into a null pixmap, which the row delegate checks for before
  // drawing.
  if (index < 0 || index >= kRowIconCount) return {};
  // Kept for the process's life: pixmaps must not outlive the application
  // object in static destruction.
  static const auto* images = [] {
    auto* all = new std::array<QPixmap, kRowIconCount>;
    for (int i = 0; i < kRowIconCount; ++i) (*all)[static_cast<std::size_t>(i)] = Draw(i);
    return all;
  }();
  return (*images)[static_cast<std::size_t>(index)];
}

}  // namespace kestrel::logview
