/*
 * Builds a Qt message box from a style word, runs it on the GUI thread and maps the clicked button
 * back to an answer number. ShowMessageBox drives the rest: it hands RunOnGuiThread a lambda that
 * builds the box, runs its modal loop and reads the answer. ButtonOf and MessageBoxAnswer are
 * inverse mappings and must change together.
 */
#include "qtbase/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include "qtbase/gui_thread.h"

namespace kestrel::qtbase {
namespace {

QMessageBox::StandardButton ButtonOf(int answer) {
  switch (answer) {
    case kIdOk: return QMessageBox::Ok;
    case kIdCancel: return QMessageBox::Cancel;
    case kIdYes: return QMessageBox::Yes;
    case kIdNo: return QMessageBox::No;
    default: return QMessageBox::NoButton;
  }
}

QMessageBox::Icon IconOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kError: return QMessageBox::Critical;
    case MessageIcon::kQuestion: return QMessageBox::Question;
    case MessageIcon::kWarning: return QMessageBox::Warning;
    case MessageIcon::kInformation: return QMessageBox::Information;
    case MessageIcon::kNone: break;
  }
  return QMessageBox::NoIcon;
}

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// A plain QCoreApplication or QGuiApplication fails the cast, as does a missing instance, because
// widgets need a QApplication.
bool CanShowWindows() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

std::unique_ptr<QMessageBox> BuildMessageBox(QWidget* owner, std::string_view text, std::string_view caption,
                                             std::uint32_t style) {
  const std::optional<MessageBoxStyle> s = DecodeMessageBoxStyle(style);
  if (!s) return nullptr;
  auto box = std::make_unique<QMessageBox>(owner);
  box->setWindowTitle(FromUtf8(caption));
  box->setText(FromUtf8(text));
  // Plain text keeps Qt from reading markup in the message as rich text.
  box->setTextFormat(Qt::PlainText);
  box->setIcon(IconOf(s->icon));
  for (int i = 0; i < s->button_count; ++i) box->addButton(ButtonOf(s->buttons[i]));
  // The default is looked up among the buttons already added, so this follows the loop.
  box->setDefaultButton(ButtonOf(s->buttons[s->default_button]));
  box->setWindowModality(Qt::ApplicationModal);
  if (s->topmost) box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  return box;
}

int MessageBoxAnswer(const QMessageBox& box) {
  QAbstractButton* clicked = box.clickedButton();
  if (!clicked) return 0;
  switch (box.standardButton(clicked)) {
    case QMessageBox::Ok: return kIdOk;
    case QMessageBox::Cancel: return kIdCancel;
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    default: return 0;
  }
}

int ShowMessageBox(QWidget* owner, std::string_view text, std::string_view caption, std::uint32_t style) {
  if (!CanShowWindows()) return 0;
  int answer = 0;
  RunOnGuiThread([&] {
    // Widgets must be created and destroyed on the GUI thread, so the box lives inside the lambda.
    std::unique_ptr<QMessageBox> box = BuildMessageBox(owner, text, caption, style);
    if (!box) return;
    const bool to_front = DecodeMessageBoxStyle(style)->set_foreground;
    // Raising and activating act on a visible window, so the box is shown before exec.
    if (to_front) {
      box->show();
      box->raise();
      box->activateWindow();
    }
    box->exec();
    answer = MessageBoxAnswer(*box);
  });
  return answer;
}

}  // namespace kestrel::qtbase
