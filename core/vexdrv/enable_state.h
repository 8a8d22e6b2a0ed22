// The enable state of all filtering, kept in the machine's settings
// ("Filters", value "Enabled", REG_DWORD, 1 when absent) so that it survives
// restarts and can be read with the registry tools.
#pragma once

namespace kestrel::vexdrv {

// Any stored value other than 0 counts as enabled.
bool FilteringEnabled();

// Stores 1 or 0; false when the value could not be written.
bool SetFilteringEnabled(bool enabled);

}  // namespace kestrel::vexdrv
