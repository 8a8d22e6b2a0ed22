/*
 * Builds the alert window and runs it modally on the GUI thread for callers on other threads. The
 * dialog number selects the icon and the buttons, and each answering button ends the dialog with
 * its own id, which travels back through exec to the waiting caller.
 */
#include "alerts/alert_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "qtbase/gui_thread.h"
#include "qtbase/message_box.h"

namespace kestrel::vexlog {
namespace {

// 245 x 78 dialog units of an 8-point font: about 1.5 and 1.625 pixels each.
constexpr int kWidth = 368;
// Rounded up: 245 x 1.5 = 367.5 gives 368, and 78 x 1.625 = 126.75 gives 127.
constexpr int kHeight = 127;

QPushButton* AddButton(QDialog* dialog, QHBoxLayout* row, const char* label, int id) {
  auto* button = new QPushButton(QString::fromUtf8(label), dialog);
  // The control id becomes the object name, such as "ctl1003" for "Yes", so a button can be looked
  // up by number.
  button->setObjectName(QStringLiteral("ctl%1").arg(id));
  row->addWidget(button);
  return button;
}

}  // namespace

AlertDialog::AlertDialog(int dialog, std::string_view text) {
  setWindowTitle(QStringLiteral("Kestrel - Alert"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  resize(kWidth, kHeight);

  auto* icon = new QLabel(this);
  const QStyle::StandardPixmap pixmap =
      dialog == kQuestionDialog ? QStyle::SP_MessageBoxQuestion : QStyle::SP_MessageBoxInformation;
  icon->setPixmap(style()->standardIcon(pixmap).pixmap(32, 32));
  text_ = new QLabel(QStringLiteral("Alert text goes here...."), this);
  text_->setObjectName(QStringLiteral("ctl1002"));
  text_->setWordWrap(true);
  // The length is passed along because a string_view need not end in a null byte.
  text_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));

  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addWidget(text_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  if (dialog == kQuestionDialog) {
    QPushButton* yes = AddButton(this, buttons, "Yes", kIdYes);
    yes->setDefault(true);
    connect(yes, &QPushButton::clicked, this, [this] { done(kIdYes); });
    connect(AddButton(this, buttons, "No", kIdNo), &QPushButton::clicked, this, [this] { done(kIdNo); });
  } else {
    QPushButton* ok = AddButton(this, buttons, "OK", kIdOk);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { done(kIdOk); });
  }
  AddButton(this, buttons, "Help", 1001);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
}

std::optional<int> ShowAlertDialog(int dialog, std::string_view text) {
  if (!qtbase::CanShowWindows()) return std::nullopt;
  int result = 0;
  // Capturing by reference works because the caller waits here until the dialog has ended.
  if (!qtbase::RunOnGuiThread([&] {
        AlertDialog box(dialog, text);
        // Closing the window or pressing Escape rejects a QDialog, and exec then returns 0, which
        // is none of the button ids.
        result = box.exec();
      }))
    return std::nullopt;
  return result;
}

}  // namespace kestrel::vexlog
