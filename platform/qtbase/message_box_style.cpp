/*
 * Splits a style word into button set, icon, default button and placement flags, refusing values
 * it does not know in the first three fields.
 */
#include "qtbase/message_box_style.h"

#include <initializer_list>

namespace kestrel::qtbase {
namespace {

// Each masked field is a number, not a set of flags: 0x30 is the warning icon, not error plus
// question.
constexpr std::uint32_t kButtonMask = 0xF;
constexpr std::uint32_t kIconMask = 0xF0;
constexpr std::uint32_t kDefaultMask = 0xF00;

}  // namespace

std::optional<MessageBoxStyle> DecodeMessageBoxStyle(std::uint32_t style) {
  MessageBoxStyle s;
  auto set_buttons = [&s](std::initializer_list<int> answers) {
    // No set has more than the three answers that buttons can hold.
    for (int a : answers) s.buttons[s.button_count++] = a;
  };
  switch (style & kButtonMask) {
    case kMbOk: set_buttons({kIdOk}); break;
    case kMbOkCancel: set_buttons({kIdOk, kIdCancel}); break;
    case kMbYesNoCancel: set_buttons({kIdYes, kIdNo, kIdCancel}); break;
    case kMbYesNo: set_buttons({kIdYes, kIdNo}); break;
    default: return std::nullopt;
  }
  switch (style & kIconMask) {
    case 0: s.icon = MessageIcon::kNone; break;
    case kMbIconError: s.icon = MessageIcon::kError; break;
    case kMbIconQuestion: s.icon = MessageIcon::kQuestion; break;
    case kMbIconWarning: s.icon = MessageIcon::kWarning; break;
    case kMbIconInformation: s.icon = MessageIcon::kInformation; break;
    default: return std::nullopt;
  }
  switch (style & kDefaultMask) {
    case 0: s.default_button = 0; break;
    case kMbDefaultButton2: s.default_button = 1; break;
    case kMbDefaultButton3: s.default_button = 2; break;
    default: return std::nullopt;
  }
  // A default past the last button falls back to the first: 0x201 asks for the third of two
  // buttons and gets index 0.
  if (s.default_button >= s.button_count) s.default_button = 0;
  s.topmost = (style & (kMbTopmost | kMbSystemModal)) != 0;
  s.set_foreground = (style & kMbSetForeground) != 0;
  return s;
}

}  // namespace kestrel::qtbase
