// A dialog's help-id table: which help topic belongs to which control. A
// control's identifier is its object name, "ctl" and the number ("ctl1002").
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrel::qtbase {

struct HelpId {
  std::uint32_t control;
  std::uint32_t topic;
};

// The object name of control `id`: "ctl<id>".
std::string ControlName(std::uint32_t id);

// The id in a control's object name; none for any other name.
std::optional<std::uint32_t> ControlIdOf(std::string_view object_name);

// The topic of `control` in the table; none when the table has no entry.
std::optional<std::uint32_t> HelpTopicFor(std::span<const HelpId> table, std::uint32_t control);

}  // namespace kestrel::qtbase
