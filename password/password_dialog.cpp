/*
 * Builds the prompt's window and passes what the user does on to prompt_, which holds the text and
 * the answer. Edits reach it as they are typed, "OK" and cancelling close the window, and Run
 * reads the answer from prompt_ once the modal loop ends.
 */
#include "password/password_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "qtbase/context_help.h"
#include "qtbase/help_ids.h"

namespace kestrel::pw {
namespace {

constexpr qtbase::HelpId kHelpIds[] = {{kHelpId, kHelpTopic}};

// The view's length is passed along, so no terminator is needed.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString Name(std::uint32_t id) { return QString::fromStdString(qtbase::ControlName(id)); }

}  // namespace

PasswordDialog::PasswordDialog(PromptEnvironment& environment)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      prompt_(environment),
      field_(new QLineEdit(this)) {
  setObjectName("dlg101");
  setWindowTitle(Text(kPromptTitle));
  setModal(true);

  auto* message = new QLabel(Text(kPromptText), this);
  message->setObjectName(Name(kMessageId));
  message->setWordWrap(true);
  auto* label = new QLabel(Text(kFieldLabel), this);
  label->setObjectName(Name(kLabelId));
  label->setBuddy(field_);
  field_->setObjectName(Name(kFieldId));
  field_->setEchoMode(QLineEdit::Password);
  // The field's own limit keeps a character past it out (a paste is cut), as
  // the prompt's limit does for what reaches it.
  field_->setMaxLength(static_cast<int>(kMaxPasswordChars));

  auto* ok = new QPushButton(Text(kOkText), this);
  ok->setObjectName(Name(kOkId));
  ok->setDefault(true);
  auto* cancel = new QPushButton(Text(kCancelText), this);
  cancel->setObjectName(Name(kCancelId));
  auto* help = new QPushButton(Text(kHelpText), this);
  help->setObjectName(Name(kHelpId));
  // Keeps "OK" the default button for Enter even when the focus is on "Hilfe".
  help->setAutoDefault(false);

  auto* field_row = new QHBoxLayout;
  field_row->addWidget(label);
  field_row->addWidget(field_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(help);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(message);
  layout->addLayout(field_row);
  layout->addLayout(buttons);
  setMinimumWidth(360);

  // textEdited fires for the user's changes only; text set by code would not reach prompt_.
  connect(field_, &QLineEdit::textEdited, this, &PasswordDialog::onFieldEdited);
  connect(ok, &QPushButton::clicked, this, &PasswordDialog::onButtonOkClicked);
  connect(cancel, &QPushButton::clicked, this, &PasswordDialog::reject);
  connect(help, &QPushButton::clicked, this, [this] { prompt_.OnHelp(); });
  new qtbase::ContextHelp(this, kHelpFile, kHelpIds);
  field_->setFocus();
}

// The code returned by exec() is ignored, as the prompt's state decides.
int PasswordDialog::Run() {
  exec();
  return prompt_.Result();
}

// Escape and closing the window arrive here too, as QDialog routes both through reject().
void PasswordDialog::reject() {
  prompt_.OnCancel();
  QDialog::reject();
}

void PasswordDialog::onFieldEdited(const QString& text) { prompt_.Edit(text.toStdString()); }

// A wrong password is reported inside OnOk, while the dialog is still up. Both branches close it,
// so there is no second try.
void PasswordDialog::onButtonOkClicked() {
  if (prompt_.OnOk() == PasswordPrompt::State::kAllowed) {
    accept();
  } else {
    // Calls the base directly, since the prompt is already decided.
    QDialog::reject();
  }
}

}  // namespace kestrel::pw
