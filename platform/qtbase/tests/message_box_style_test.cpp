/*
 * Checks how a style number is decoded into buttons, default button, icon and placement, and that
 * unsupported numbers give no result. Each row of the table holds one style with the expected
 * fields.
 */
#include "qtbase/message_box_style.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrel::qtbase {
namespace {

struct StyleCase {
  std::uint32_t style;
  std::vector<int> buttons;
  // An index into buttons, not a button id: kMbDefaultButton3 with Yes, No and Cancel gives 2.
  int default_button;
  MessageIcon icon;
  bool topmost;
  bool set_foreground;
};

TEST(DecodeMessageBoxStyle, ButtonsIconsAndPlacement) {
  // The placement flags are told apart here: kMbSystemModal sets topmost but not set_foreground,
  // while kMbTopmost with kMbSetForeground sets both.
  const StyleCase cases[] = {
      {kMbOk, {kIdOk}, 0, MessageIcon::kNone, false, false},
      {kMbOk | kMbIconInformation | kMbTopmost | kMbSetForeground, {kIdOk}, 0, MessageIcon::kInformation, true,
       true},
      {kMbOk | kMbIconWarning | kMbSystemModal, {kIdOk}, 0, MessageIcon::kWarning, true, false},
      {kMbOkCancel | kMbIconError, {kIdOk, kIdCancel}, 0, MessageIcon::kError, false, false},
      {kMbYesNoCancel | kMbIconWarning | kMbDefaultButton3, {kIdYes, kIdNo, kIdCancel}, 2, MessageIcon::kWarning,
       false, false},
      {kMbYesNo | kMbIconQuestion | kMbDefaultButton2, {kIdYes, kIdNo}, 1, MessageIcon::kQuestion, false, false},
      // A default past the last button falls back to the first.
      {kMbOk | kMbDefaultButton3, {kIdOk}, 0, MessageIcon::kNone, false, false},
  };
  for (const auto& c : cases) {
    const std::optional<MessageBoxStyle> s = DecodeMessageBoxStyle(c.style);
    ASSERT_TRUE(s) << std::hex << c.style;
    // Only the first button_count entries are compared, in order.
    EXPECT_EQ(std::vector<int>(s->buttons, s->buttons + s->button_count), c.buttons) << std::hex << c.style;
    EXPECT_EQ(s->default_button, c.default_button) << std::hex << c.style;
    EXPECT_EQ(s->icon, c.icon) << std::hex << c.style;
    EXPECT_EQ(s->topmost, c.topmost) << std::hex << c.style;
    EXPECT_EQ(s->set_foreground, c.set_foreground) << std::hex << c.style;
  }
  // These must be refused as a whole rather than decoded in part.
  for (std::uint32_t refused : {0x2u, 0x5u, 0x50u, 0x300u}) {
    EXPECT_FALSE(DecodeMessageBoxStyle(refused)) << std::hex << refused;
  }
}

}  // namespace
}  // namespace kestrel::qtbase
