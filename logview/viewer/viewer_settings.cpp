/*
 * Reads and writes the viewer's per-user values and puts a default in place of a missing one.
 * Values are written as given, so the check that a stored tab exists is made on reading. Column
 * widths take both their setting name and their default from the tab's entry in the tab table.
 */
#include "viewer/viewer_settings.h"

#include <string>

#include "viewer/log_tabs.h"

namespace kestrel::logview {
namespace {

constexpr const char* kKey = "Log";
constexpr const char* kPosition = "Position";
constexpr const char* kTabIndex = "Tab Index";
constexpr const char* kClearAtLogoff = "Clear All At Logoff";

using settings::ScopeUser;

// Each column has its own value, named by the tab's prefix and the column number: a prefix "X" and
// column 2 give "X 2".
std::string WidthName(int tab, int column) {
  return std::string(Tab(tab).width_setting) + " " + std::to_string(column);
}

}  // namespace

std::optional<settings::SettingsRect> ReadPosition() {
  settings::SettingsRect rect;
  // A failed read gives nullopt, so the caller never sees a rectangle that was not filled in.
  if (!settings::SettingsReadRect(ScopeUser, kKey, kPosition, nullptr, &rect)) return std::nullopt;
  return rect;
}

void WritePosition(const settings::SettingsRect& rect) { settings::SettingsWriteRect(ScopeUser, kKey, kPosition, &rect); }

int ReadTabIndex() {
  const std::uint32_t tab = settings::SettingsReadNumber(ScopeUser, kKey, kTabIndex, 0);
  // The comparison is unsigned, so a negative tab written through the cast is caught as well: -1
  // is stored as 4294967295 and reads back as 0.
  return tab < kTabCount ? static_cast<int>(tab) : 0;
}

void WriteTabIndex(int tab) { settings::SettingsWriteNumber(ScopeUser, kKey, kTabIndex, static_cast<std::uint32_t>(tab)); }

bool ReadClearAtLogoff() { return settings::SettingsReadBool(ScopeUser, kKey, kClearAtLogoff, 0) != 0; }

void WriteClearAtLogoff(bool clear) { settings::SettingsWriteBool(ScopeUser, kKey, kClearAtLogoff, clear ? 1 : 0); }

int ReadColumnWidth(int tab, int column) {
  const auto columns = Tab(tab).columns;
  // The sign is tested before the cast, since a negative column would turn into a huge index. A
  // column the tab does not have falls back to width 0.
  const int fallback = column >= 0 && static_cast<std::size_t>(column) < columns.size() ? columns[column].width : 0;
  return static_cast<int>(settings::SettingsReadNumber(ScopeUser, kKey, WidthName(tab, column).c_str(),
                                                       static_cast<std::uint32_t>(fallback)));
}

void WriteColumnWidth(int tab, int column, int width) {
  settings::SettingsWriteNumber(ScopeUser, kKey, WidthName(tab, column).c_str(), static_cast<std::uint32_t>(width));
}

}  // namespace kestrel::logview
