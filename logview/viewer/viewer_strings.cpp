/*
 * Holds the viewer's user-visible texts in a constant table keyed by the kIds constants;
 * ViewerStrings() hands out that one table by reference.
 */
#include "viewer/viewer_strings.h"

namespace kestrel::logview {
namespace {

constexpr qtbase::StringEntry kEntries[] = {
    {kIdsTitle, "Kestrel Event Log"},
    {kIdsClearTab, "Really clear the current tab's log?"},
    {kIdsClearAll, "Really clear the entire log?"},
    {kIdsSizeNote, "The log file size does not physically take effect until your system is rebooted."},
    {kIdsPageNumber, "Page %d"},
};

constexpr qtbase::StringTable kTable(kEntries);

}  // namespace

const qtbase::StringTable& ViewerStrings() { return kTable; }

}  // namespace kestrel::logview
