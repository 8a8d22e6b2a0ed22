// What a fresh Kestrel root holds before anything else runs on it.
#pragma once

namespace kestrel::vexdrv {

// Writes the defaults that are missing: HKLM "Software\ZVN\VEX\Installation
// Info" value "Path" = the root folder (where the event logs live). Values
// already present are left as they are. False when one could not be written.
bool FillRootDefaults();

}  // namespace kestrel::vexdrv
