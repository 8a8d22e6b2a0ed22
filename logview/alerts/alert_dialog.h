// Dialogs 103 (a message: "OK", "Help") and 104 (a question: "Yes", "No",
// "Help"), titled "Kestrel - Alert", topmost, with the alert text in
// control 1002. Ends with 1 ("OK"), 1003 ("Yes") or 1004 ("No"); "Help"
// does nothing.
#pragma once
#include <QDialog>
#include <optional>
#include <string_view>

class QLabel;

namespace kestrel::vexlog {

inline constexpr int kMessageDialog = 103;
inline constexpr int kQuestionDialog = 104;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 1003;
inline constexpr int kIdNo = 1004;

class AlertDialog final : public QDialog {
 public:
  // `dialog`: kMessageDialog or kQuestionDialog.
  AlertDialog(int dialog, std::string_view text);

 private:
  QLabel* text_ = nullptr;
};

// Shows the dialog on the GUI thread while the caller waits; its result, or
// none when this process cannot show windows.
std::optional<int> ShowAlertDialog(int dialog, std::string_view text);

}  // namespace kestrel::vexlog
