/*
 * Shows a log's size as an entry of a fixed list and stores a new choice. The constructor reads
 * the size under the tab's label and remembers the matching entry in initial_. accept compares the
 * current entry with it before writing, so both steps must use the same label and list.
 */
#include "viewer/log_size_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>
#include <string>

#include "qtbase/help_ids.h"
#include "viewer/log_size_choice.h"
#include "viewer/log_tabs.h"
#include "viewer/viewer_strings.h"

namespace kestrel::logview {

LogSizeDialog::LogSizeDialog(const EventCalls& calls, int tab, QWidget* owner)
    : QDialog(owner), calls_(calls), tab_(tab), sizes_(new QComboBox(this)) {
  setObjectName("dialog106");
  setWindowTitle("Log File Size");
  const std::string name(Tab(tab).label);
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  auto* log_name = new QLabel(QString::fromStdString(name), this);
  log_name->setObjectName(QString::fromStdString(qtbase::ControlName(kIdLogName)));
  sizes_->setObjectName(QString::fromStdString(qtbase::ControlName(kIdSizeList)));
  for (std::string_view choice : kSizeChoices) sizes_->addItem(QString::fromUtf8(choice.data(), static_cast<qsizetype>(choice.size())));
  // If the call leaves this at 0, the list shows entry 0, "32k".
  std::uint32_t stored = 0;
  calls_.get_log_size(name.c_str(), &stored);
  initial_ = SizeChoiceFor(stored);
  // A stored size above 2048k gives -1, which leaves the list with nothing selected.
  sizes_->setCurrentIndex(initial_);
  auto* note = new QLabel(QString::fromUtf8(std::string(ViewerStrings().Text(kIdsSizeNote)).c_str()), this);
  note->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // QDialog::accept is virtual, so this connection reaches the override below; "Cancel" goes to
  // reject and stores nothing.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* grid = new QGridLayout(this);
  grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(new QLabel("Log file:", this), 0, 1);
  grid->addWidget(log_name, 0, 2);
  grid->addWidget(new QLabel("Size:", this), 1, 1);
  grid->addWidget(sizes_, 1, 2);
  grid->addWidget(note, 2, 0, 1, 3);
  grid->addWidget(buttons, 3, 0, 1, 3);
}

void LogSizeDialog::accept() {
  const int chosen = sizes_->currentIndex();
  // An untouched list keeps the exact stored size: 40000 is shown as "64k", but "OK" does not turn
  // it into 65536. The test for 0 or more covers a list with nothing selected, as -1 is not an
  // entry that SizeOfChoice can shift by.
  if (chosen >= 0 && chosen != initial_) {
    calls_.set_log_size(std::string(Tab(tab_).label).c_str(), SizeOfChoice(chosen));
  }
  QDialog::accept();
}

}  // namespace kestrel::logview
