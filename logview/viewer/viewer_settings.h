// The viewer's settings, per user under the key "Log": the window's position,
// the tab shown at opening, clearing at logoff, and the column widths.
#pragma once
#include <optional>

#include "settings/settings.h"

namespace kestrel::logview {

std::optional<settings::SettingsRect> ReadPosition();
void WritePosition(const settings::SettingsRect& rect);

// The stored tab, 0 when none or not a tab.
int ReadTabIndex();
void WriteTabIndex(int tab);

bool ReadClearAtLogoff();
void WriteClearAtLogoff(bool clear);

// Column `column` of the tab, its default when none is stored.
int ReadColumnWidth(int tab, int column);
void WriteColumnWidth(int tab, int column, int width);

}  // namespace kestrel::logview
