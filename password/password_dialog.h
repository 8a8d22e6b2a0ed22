// The password prompt, dialog 101: its German texts, a masked field and the
// buttons "OK", "Abbrechen" and "Hilfe". What the buttons do is
// PasswordPrompt's; the dialog only shows it. Controls are named by their
// identifiers: ctl1002 the message, ctl1003 the field's label, ctl1001 the
// field, ctl1 "OK", ctl2 "Abbrechen", ctl9 "Hilfe".
#pragma once
#include <QDialog>
#include <cstdint>
#include <string_view>

#include "password/password_prompt.h"

class QLineEdit;

namespace kestrel::pw {

inline constexpr std::string_view kPromptTitle = "Kestrel";
inline constexpr std::string_view kPromptText =
    "Der Zugang wurde durch ein Kennwort geschützt. Geben Sie das Kennwort ein, um Zugang zu erhalten.";
inline constexpr std::string_view kFieldLabel = "Kennwort";
inline constexpr std::string_view kOkText = "OK";
inline constexpr std::string_view kCancelText = "Abbrechen";
inline constexpr std::string_view kHelpText = "Hilfe";

inline constexpr std::uint32_t kFieldId = 1001;
inline constexpr std::uint32_t kMessageId = 1002;
inline constexpr std::uint32_t kLabelId = 1003;
inline constexpr std::uint32_t kOkId = 1;
inline constexpr std::uint32_t kCancelId = 2;
inline constexpr std::uint32_t kHelpId = 9;

class PasswordDialog final : public QDialog {
 public:
  // Owned by the desktop (no parent), kept above other windows.
  explicit PasswordDialog(PromptEnvironment& environment);

  // Shows the prompt modally; 1 allowed, 0 refused.
  int Run();

  void reject() override;

 private:
  void onFieldEdited(const QString& text);
  void onButtonOkClicked();

  PasswordPrompt prompt_;
  QLineEdit* field_;
};

}  // namespace kestrel::pw
