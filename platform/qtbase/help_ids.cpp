/*
 * Converts between control ids and object names, and looks topics up by a linear search.
 */
#include "qtbase/help_ids.h"

#include <algorithm>
#include <charconv>

namespace kestrel::qtbase {
namespace {

constexpr std::string_view kControlPrefix = "ctl";

}  // namespace

std::string ControlName(std::uint32_t id) { return std::string(kControlPrefix) + std::to_string(id); }

std::optional<std::uint32_t> ControlIdOf(std::string_view object_name) {
  if (!object_name.starts_with(kControlPrefix)) return std::nullopt;
  const std::string_view digits = object_name.substr(kControlPrefix.size());
  // With leading zeros refused, each id has one name: "ctl7" gives 7, while "ctl07" and "ctl" give
  // none.
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // An overflow sets ec; trailing characters leave end short, so "ctl12x" is refused.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::optional<std::uint32_t> HelpTopicFor(std::span<const HelpId> table, std::uint32_t control) {
  // The first of duplicate entries wins.
  auto it = std::find_if(table.begin(), table.end(), [control](const HelpId& h) { return h.control == control; });
  if (it == table.end()) return std::nullopt;
  return it->topic;
}

}  // namespace kestrel::qtbase
