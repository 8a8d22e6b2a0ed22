// Message boxes as the system asks for them: a style word of button set,
// icon, default button and placement flags (the Win32 numbers, so that the
// values read like the system's own), the captions of the system, and the
// answers. Decoding the style is plain code; message_box.h shows the box.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrel::qtbase {

// The system's captions.
inline constexpr std::string_view kCaption = "Kestrel";
inline constexpr std::string_view kSettingsCaption = "Kestrel Settings";

// Button sets.
inline constexpr std::uint32_t kMbOk = 0x0;
inline constexpr std::uint32_t kMbOkCancel = 0x1;
inline constexpr std::uint32_t kMbYesNoCancel = 0x3;
inline constexpr std::uint32_t kMbYesNo = 0x4;
// Icons.
inline constexpr std::uint32_t kMbIconError = 0x10;
inline constexpr std::uint32_t kMbIconQuestion = 0x20;
inline constexpr std::uint32_t kMbIconWarning = 0x30;  // the exclamation mark
inline constexpr std::uint32_t kMbIconInformation = 0x40;
// Default button (the first one otherwise).
inline constexpr std::uint32_t kMbDefaultButton2 = 0x100;
inline constexpr std::uint32_t kMbDefaultButton3 = 0x200;
// Placement: system-modal boxes stay above every window, as topmost ones do.
inline constexpr std::uint32_t kMbSystemModal = 0x1000;
inline constexpr std::uint32_t kMbSetForeground = 0x10000;
inline constexpr std::uint32_t kMbTopmost = 0x40000;

// Answers; 0 when no box could be shown.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

enum class MessageIcon { kNone, kError, kQuestion, kWarning, kInformation };

struct MessageBoxStyle {
  // The answers of the buttons, left to right; unused ones are 0.
  int buttons[3] = {};
  int button_count = 0;
  int default_button = 0;  // index into buttons
  MessageIcon icon = MessageIcon::kNone;
  bool topmost = false;
  bool set_foreground = false;
};

// None for a button set, icon or default button that the system does not use.
std::optional<MessageBoxStyle> DecodeMessageBoxStyle(std::uint32_t style);

}  // namespace kestrel::qtbase
