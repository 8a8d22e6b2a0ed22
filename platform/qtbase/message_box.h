// Showing a message box: the style decoded by message_box_style.h, shown
// modally with a Qt message box.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "qtbase/message_box_style.h"

class QMessageBox;
class QWidget;

namespace kestrel::qtbase {

// Whether this process can show windows (it has a widget application).
bool CanShowWindows();

// The box for the style, not shown yet; null when the style is refused. With
// no owner the box belongs to the desktop.
std::unique_ptr<QMessageBox> BuildMessageBox(QWidget* owner, std::string_view text, std::string_view caption,
                                             std::uint32_t style);

// Shows the box and waits for the answer (kIdOk ...). Callable from any
// thread: the box is shown on the GUI thread while the caller waits. 0 when
// the style is refused or no window can be shown.
int ShowMessageBox(QWidget* owner, std::string_view text, std::string_view caption, std::uint32_t style);

// The answer of a button that the box has been closed with; 0 for none.
int MessageBoxAnswer(const QMessageBox& box);

}  // namespace kestrel::qtbase
