// The viewer's six tabs, in their order: which log each shows, its columns and
// their default widths, the settings name of its widths, and what its export,
// printing and help use. The tab index is stored in the settings.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrel::logview {

inline constexpr int kTabAdBlocking = 0;
inline constexpr int kTabConnections = 1;
inline constexpr int kTabFirewall = 2;
inline constexpr int kTabPrivacy = 3;
inline constexpr int kTabSystem = 4;
inline constexpr int kTabWebHistory = 5;
inline constexpr int kTabCount = 6;

struct Column {
  std::string_view title;
  int width;            // default, in pixels
  bool right_aligned;   // a number: right-aligned when it fits
};

struct TabInfo {
  std::string_view label;          // also the log's key under the Logs tree
  std::uint32_t log_id;
  std::span<const Column> columns;
  std::string_view width_setting;  // column i is stored as "<setting> <i>"
  std::string_view print_title;
  bool print_first_column;         // System: the type; the others leave it empty
  std::uint32_t help_topic;
};

// The tab with `index`; indexes outside 0..5 give the first tab.
const TabInfo& Tab(int index);

// Whether `index` names a tab.
constexpr bool IsTab(int index) { return index >= 0 && index < kTabCount; }

}  // namespace kestrel::logview
