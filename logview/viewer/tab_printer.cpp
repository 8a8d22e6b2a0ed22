/*
 * Paints one tab's events as columns of text on a paged device, breaking to a new page between
 * events. PrintTab starts the painter, builds a TabPrint, which fixes fonts, margins and columns
 * once, then calls Begin for the first page header and Event for each event the filter lets
 * through. The vertical position y_ is shared state: Header puts it on the first line under the
 * rule and Event moves it down past each row. Begin therefore has to run before the first Event.
 */
#include "viewer/tab_printer.h"

#include <QFontMetrics>
#include <QPagedPaintDevice>
#include <QPainter>

#include "viewer/log_tabs.h"
#include "viewer/viewer_strings.h"

namespace kestrel::logview {
namespace {

constexpr int kColumnGap = 20;
constexpr int kPrintPoints = 8;

// Positions and widths are in device units. A column that LayOut leaves out keeps left and width
// at 0.
struct PrintColumns {
  int first_left = 0, first_width = 0;  // type on System, else reserved
  int date_left = 0, date_width = 0;
  int time_left = 0, time_width = 0;
  int source_left = 0, source_width = 0;
  int message_left = 0, message_width = 0;
};

struct Margins {
  int left, top, right, bottom;
};

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Walks x from the left margin to the right, making each fixed column as wide as a sample text in
// the print font, plus kColumnGap. The message column takes whatever is left up to the right
// margin. The samples are only measured, so a longer text needs a longer sample here or it runs
// out of its column.
PrintColumns LayOut(int tab, const QFontMetrics& metrics, const Margins& margins) {
  const TabInfo& info = Tab(tab);
  PrintColumns c;
  int x = margins.left;
  if (info.print_first_column) {
    c.first_left = x;
    c.first_width = metrics.horizontalAdvance("System Info");
    x += c.first_width + kColumnGap;
  }
  c.date_left = x;
  c.date_width = metrics.horizontalAdvance("xx/xx/xx");
  x += c.date_width + kColumnGap;
  c.time_left = x;
  c.time_width = metrics.horizontalAdvance("hh:mm:ss:mmm");
  x += c.time_width + kColumnGap;
  if (tab == kTabSystem) {
    c.source_left = x;
    c.source_width = metrics.horizontalAdvance("564540948990236");
    x += c.source_width + kColumnGap;
  }
  c.message_left = x;
  // On a very narrow page x can pass the right margin. The lower limit of 1 keeps the message
  // rectangle from getting a zero or negative width.
  c.message_width = std::max(1, margins.right - x);
  return c;
}

class TabPrint {
 public:
  TabPrint(QPagedPaintDevice& device, QPainter& painter, int tab, const QFont& list_font)
      : device_(device), painter_(painter), tab_(tab), font_(list_font) {
    font_.setPointSize(kPrintPoints);
    font_.setWeight(QFont::Normal);
    font_.setItalic(false);
    bold_ = font_;
    bold_.setBold(true);
    const int dpi_x = device.logicalDpiX();
    const int dpi_y = device.logicalDpiY();
    // Right and bottom are coordinates, not distances from the edge. At 600 dpi on both axes the
    // left margin is 450, the top 150, and right and bottom are the page's width and height less
    // 150.
    margins_ = {dpi_x * 3 / 4, dpi_y / 4, device.width() - dpi_y / 4, device.height() - dpi_x / 4};
    painter_.setFont(font_);
    // Measuring with the device gives sizes in its own resolution. Metrics for the screen would
    // make lines and columns far too small on a printer.
    line_height_ = QFontMetrics(font_, &device).height();
    columns_ = LayOut(tab, QFontMetrics(font_, &device), margins_);
    message_flags_ = Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs |
                     (tab == kTabWebHistory ? Qt::TextSingleLine : Qt::TextWordWrap);
  }

  void Begin() { Header(); }

  // Measures the message before drawing anything, so that the page break comes ahead of the whole
  // row and the date, time and message stay together.
  void Event(const EventTexts& event) {
    const QString message = Text(event.message);
    // Only the height of the result is used, so the top of 0 doesn't matter. The width must equal
    // the one used for drawing, or the lines would wrap differently from what was measured.
    const QRect bounds(columns_.message_left, 0, columns_.message_width, margins_.bottom);
    const int height = painter_.boundingRect(bounds, message_flags_, message).height();
    // An event already at the top of a page is drawn there even if it is too tall. Without the
    // second condition such an event would leave an empty page behind it.
    if (y_ + height > margins_.bottom && y_ > FirstLine()) {
      device_.newPage();
      ++page_;
      Header();
    }
    if (tab_ == kTabSystem) Cell(columns_.first_left, columns_.first_width, FileTypeName(event.type));
    Cell(columns_.date_left, columns_.date_width, event.date);
    Cell(columns_.time_left, columns_.time_width, event.time);
    if (tab_ == kTabSystem) Cell(columns_.source_left, columns_.source_width, event.source);
    // An event with an empty or very short message still takes a full line, since its date and
    // time need one.
    painter_.drawText(QRect(columns_.message_left, y_, columns_.message_width, std::max(height, line_height_)),
                      message_flags_, message);
    y_ += std::max(height, line_height_);
  }

 private:
  // The header takes two lines: the title fills the first, and the rule is drawn at one and a
  // half.
  int FirstLine() const { return margins_.top + 2 * line_height_; }

  void Cell(int left, int width, std::string_view text) {
    painter_.drawText(QRect(left, y_, width, line_height_), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }

  // Leaves font_ set on the painter and y_ at the first line, which Event relies on after a page
  // break. Changing the order so that bold_ is set last would print the rows in bold.
  void Header() {
    const QRect line(margins_.left, margins_.top, margins_.right - margins_.left, line_height_);
    painter_.setFont(bold_);
    const std::string_view title = Tab(tab_).print_title;
    painter_.drawText(line, Qt::AlignHCenter | Qt::AlignTop, QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    painter_.setFont(font_);
    painter_.drawText(line, Qt::AlignRight | Qt::AlignTop,
                      QString::fromStdString(ViewerStrings().Printf(kIdsPageNumber, page_)));
    const int rule = margins_.top + line_height_ * 3 / 2;
    painter_.drawLine(margins_.left, rule, margins_.right, rule);
    y_ = FirstLine();
  }

  QPagedPaintDevice& device_;
  QPainter& painter_;
  int tab_;
  QFont font_;
  QFont bold_;
  Margins margins_{};
  PrintColumns columns_;
  int line_height_ = 0;
  int message_flags_ = 0;
  int page_ = 1;
  int y_ = 0;
};

}  // namespace

bool PrintTab(QPagedPaintDevice& device, int tab, const EventCalls& calls, EventFileHandle* handle,
              const TypeFilter& filter, const QFont& list_font) {
  QPainter painter;
  // A device that can't be painted on is given up here, before TabPrint measures or draws
  // anything.
  if (!painter.begin(&device)) return false;
  TabPrint print(device, painter, tab, list_font);
  print.Begin();
  ForEachNewestFirst(calls, handle, [&](const EventTexts& event) {
    if (filter.Passes(tab, event.type)) print.Event(event);
  });
  painter.end();
  return true;
}

}  // namespace kestrel::logview
