/*
 * Builds one tab's page and connects its list, details box and controls. The page keeps no calls
 * or log handle: a click on "Refresh" or a changed type box only emits refreshRequested, and
 * Refresh must then be called with both. Refresh refills the model and makes the first row
 * current, which in turn fills the details box through onRowSelected. Positions are not set by a
 * layout but computed in PlaceControls on each resize.
 */
#include "viewer/log_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>

#include "qtbase/help_ids.h"
#include "viewer/log_tabs.h"
#include "viewer/row_delegate.h"
#include "viewer/viewer_settings.h"

namespace kestrel::logview {
namespace {

constexpr int kMargin = 5;
constexpr int kControlGap = 4;
constexpr int kDetailsGap = 4;
constexpr int kDetailsBottomGap = 9;
// The list's part of the usable height; the details box gets what is left below it.
constexpr double kListShare = 0.8;
// Lists with this many columns or more keep their widths as they are.
constexpr int kColumnsNotStretched = 7;

constexpr std::array<const char*, 5> kBoxLabels = {"Error", "Warning", "Information", "Alert", "System"};
constexpr std::array<int, 5> kBoxIds = {kIdError, kIdWarning, kIdInformation, kIdAlert, kIdSystem};

// The widest of the characters that the controls' texts are made of.
int WidestCharacter(const QFontMetrics& metrics) {
  int widest = 0;
  for (char c = ' '; c <= '~'; ++c) widest = std::max(widest, metrics.horizontalAdvance(QChar(c)));
  return widest;
}

// All buttons and boxes share this font, so PlaceControls can measure with the font of refresh_
// alone.
QFont ControlFont() {
  QFont font("Helv");
  font.setPointSize(8);
  font.setWeight(QFont::Light);
  return font;
}

// Qt stacks override cursors, so each set needs exactly one restore. The destructor gives it on
// every way out of the scope, and copying is barred because a copy would restore twice.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

LogPage::LogPage(int tab, QWidget* parent)
    : QWidget(parent),
      tab_(tab),
      model_(new LogListModel(tab, this)),
      list_(new QTreeView(this)),
      details_(new QPlainTextEdit(this)),
      refresh_(new QPushButton("Refresh", this)),
      go_to_(new QPushButton("Go to", this)) {
  const TabInfo& info = Tab(tab);
  list_->setObjectName("list");
  // The default column widths were made for an 8-point list.
  QFont list_font = list_->font();
  list_font.setPointSize(8);
  list_->setFont(list_font);
  // The model has to be set before the column widths, which need its columns, and before
  // selectionModel() is connected below, since setModel installs a new selection model.
  list_->setModel(model_);
  list_->setItemDelegate(new RowDelegate(list_));
  list_->setRootIsDecorated(false);
  // Lets the view measure one row and use that height for the rest. Measuring each row would read
  // and format each event.
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setIconSize(QSize(16, 16));
  // With 6 columns the last one stretches to the edge; with 7 it keeps its stored width.
  list_->header()->setStretchLastSection(static_cast<int>(info.columns.size()) < kColumnsNotStretched);
  for (int column = 0; column < static_cast<int>(info.columns.size()); ++column) {
    list_->setColumnWidth(column, ReadColumnWidth(tab, column));
  }
  details_->setObjectName("details");
  details_->setReadOnly(true);
  details_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  const QFont font = ControlFont();
  refresh_->setObjectName(QString::fromStdString(qtbase::ControlName(kIdRefresh)));
  refresh_->setDefault(true);
  refresh_->setFont(font);
  go_to_->setObjectName(QString::fromStdString(qtbase::ControlName(kIdGoTo)));
  go_to_->setFont(font);
  go_to_->setVisible(tab == kTabWebHistory);
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    boxes_[i] = new QCheckBox(kBoxLabels[i], this);
    boxes_[i]->setObjectName(QString::fromStdString(qtbase::ControlName(static_cast<std::uint32_t>(kBoxIds[i]))));
    boxes_[i]->setFont(font);
    // Checked before the signal is connected, so building the page does not ask for a refresh.
    boxes_[i]->setChecked(true);
    boxes_[i]->setVisible(tab == kTabSystem);
    const int id = kBoxIds[i];
    connect(boxes_[i], &QCheckBox::toggled, this, [this, id](bool checked) { onFilterBoxToggled(id, checked); });
  }

  connect(refresh_, &QPushButton::clicked, this, &LogPage::refreshRequested);
  connect(go_to_, &QPushButton::clicked, this, &LogPage::goToRequested);
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &LogPage::onRowSelected);
  connect(list_, &QTreeView::doubleClicked, this, [this] {
    if (tab_ == kTabWebHistory) emit goToRequested();
  });
}

void LogPage::Refresh(const EventCalls* calls, EventFileHandle* handle) {
  const WaitCursor wait;
  // Keeps the list from being painted while its rows are replaced.
  list_->setUpdatesEnabled(false);
  // A model reset drops the current row without a currentRowChanged signal, so the old message is
  // cleared by hand. If the new list is empty, nothing else would remove it.
  details_->clear();
  model_->Refresh(calls, handle, filter_);
  list_->setUpdatesEnabled(true);
  if (model_->rowCount() > 0) {
    // Making the row current also selects it and triggers onRowSelected, which shows its message.
    list_->setCurrentIndex(model_->index(0, 0));
    list_->setFocus();
  }
}

std::vector<std::uint32_t> LogPage::SelectedSequences() const {
  QModelIndexList rows = list_->selectionModel()->selectedRows();
  // The selection model gives rows in the order of its ranges, not of the list. Rows picked as 7,
  // 2, 5 come out as 2, 5, 7.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::vector<std::uint32_t> sequences;
  for (const QModelIndex& row : rows) sequences.push_back(model_->page().rows()[static_cast<std::size_t>(row.row())]);
  return sequences;
}

int LogPage::CurrentRow() const {
  const QModelIndex current = list_->currentIndex();
  return current.isValid() ? current.row() : -1;
}

void LogPage::StoreColumnWidths() const {
  for (int column = 0; column < model_->columnCount(); ++column) {
    WriteColumnWidth(tab_, column, list_->columnWidth(column));
  }
}

void LogPage::onRowSelected() {
  const int row = CurrentRow();
  QString text = row < 0 ? QString() : QString::fromStdString(model_->page().Details(row));
  // Only the shown text gets plain line feeds; saving and copying format the event anew and keep
  // its own line breaks.
  details_->setPlainText(text.replace("\r\n", "\n"));
}

void LogPage::onFilterBoxToggled(int id, bool checked) {
  switch (id) {
    case kIdError: filter_.error = checked; break;
    case kIdWarning: filter_.warning = checked; break;
    case kIdInformation: filter_.information = checked; break;
    case kIdAlert: filter_.alert = checked; break;
    // Returns instead of breaking, so this box does not cause a refresh either.
    default: return;  // the "System" box filters nothing
  }
  emit refreshRequested();
}

void LogPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceControls();
}

void LogPage::PlaceControls() {
  const QFontMetrics metrics(refresh_->font());
  // Never narrower than a control's own text with its check mark needs.
  int button_width = 11 * metrics.averageCharWidth();
  // Hidden boxes count too, so the width does not depend on the tab. With an average character of
  // 6 pixels the start is 66, and a box that needs 80 raises it to 80.
  for (QCheckBox* box : boxes_) button_width = std::max(button_width, box->sizeHint().width());
  // Multiplies before the integer division to lose less: a widest character of 10 gives 140 / 8 =
  // 17.
  const int button_height = WidestCharacter(metrics) * 14 / 8;
  // The 20 pixels cover the gaps: at width 600 with buttons of 80, the list gets 500, the buttons
  // start at 510 and 10 pixels stay free on the right. The lower bound of 0 keeps a tiny window
  // from giving negative sizes.
  const int list_width = std::max(0, width() - button_width - 20);
  // At height 615 the list gets 0.8 * 600 = 480. The details box then starts at 489 and is 615 - 9
  // - 489 = 117 high.
  const int list_height = std::max(0, static_cast<int>(kListShare * (height() - kMargin - 10)));
  list_->setGeometry(kMargin, kMargin, list_width, list_height);
  const int details_top = kMargin + list_height + kDetailsGap;
  details_->setGeometry(kMargin, details_top, list_width, std::max(0, height() - kDetailsBottomGap - details_top));
  const int x = kMargin + list_width + 5;
  int y = kMargin;
  refresh_->setGeometry(x, y, button_width, button_height);
  y += button_height + kControlGap;
  // y is not advanced after this button, so the first type box lies on the same spot. The two are
  // shown on different tabs and do not cover each other.
  go_to_->setGeometry(x, y, button_width, button_height);
  for (QCheckBox* box : boxes_) {
    box->setGeometry(x, y, button_width, button_height);
    y += button_height + kControlGap;
  }
}

}  // namespace kestrel::logview
