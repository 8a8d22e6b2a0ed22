/*
 * Holds the fixed table that turns a tab index into everything the viewer knows about that tab.
 * Tab() is the way in from other files, and the column arrays stand beside the table because its
 * rows only refer to them through spans.
 */
#include "viewer/log_tabs.h"

namespace kestrel::logview {
namespace {

constexpr Column kMessageColumns[] = {{"Date", 80, false}, {"Time", 75, false}, {"Message", 300, false}};
constexpr Column kConnectionColumns[] = {{"Date", 80, false},        {"Time", 75, false},
                                         {"Remote", 100, false},     {"Local", 100, false},
                                         {"Sent Bytes", 75, true},   {"Recv Bytes", 75, true},
                                         {"Elapsed Time", 100, true}};
constexpr Column kSystemColumns[] = {{"Type", 55, false},   {"Date", 60, false},    {"Time", 75, false},
                                     {"Source", 75, false}, {"Message", 300, false}};
constexpr Column kUrlColumns[] = {{"Date", 80, false}, {"Time", 75, false}, {"URL Visited", 300, false}};

// The firewall's help context is -1: no topic.
constexpr std::uint32_t kNoTopic = 0xFFFFFFFF;

// The rows follow the order of the kTab constants, since the index picks the row directly. The log
// id is a separate number: tab 0 shows log 3 and tab 4 shows log 0.
constexpr TabInfo kTabs[kTabCount] = {
    {"Ad Blocking", 3, kMessageColumns, "Perf Width", "Performance Log", true, 120010},
    {"Connections", 5, kConnectionColumns, "Stats Width", "Statistics Log", false, 12020},
    {"Firewall", 1, kMessageColumns, "Firewall Width", "Firewall Log", true, kNoTopic},
    {"Privacy", 4, kMessageColumns, "Priv Width", "Privacy Log", true, 12030},
    {"System", 0, kSystemColumns, "Log Width", "System Log", true, 12040},
    {"Web History", 2, kUrlColumns, "URL Width", "Web History Log", false, 12050},
};

}  // namespace

// The fallback also covers the -1 a tab widget reports when it has no current page.
const TabInfo& Tab(int index) { return kTabs[IsTab(index) ? index : 0]; }

}  // namespace kestrel::logview
