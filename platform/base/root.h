// The Kestrel root: the folder that holds the machine-wide registry hives,
// the event log files and run/ (sockets and named objects).
//
// Chosen, in this order: SetRoot() (a tool's --root), $KESTREL_ROOT, then the
// default: /var/lib/kestrel for root, and for anyone else too once it exists;
// otherwise $XDG_DATA_HOME/kestrel (or ~/.local/share/kestrel).
#pragma once
#include <filesystem>
#include <string>

namespace kestrel::root {

// Overrides the root for this process; an empty path returns to the default choice.
void SetRoot(const std::filesystem::path& dir);

// The root in force (absolute; not created).
std::filesystem::path Dir();

// True when the root came from SetRoot or $KESTREL_ROOT rather than the default.
bool IsExplicit();

// Creates the root and run/ when missing (mode 0755 for the root; run/ is 01777
// like /tmp, since every account creates named objects and session folders there).
// Returns false when they cannot be made.
bool Ensure();

// run/ inside the root: sockets and named objects of the machine.
std::filesystem::path RunDir();

// The run folder of this desktop session: run/session-<uid>. Windows live here.
std::filesystem::path SessionDir();

// Where this user's HKEY_CURRENT_USER hive lives: inside the root when the root
// was chosen explicitly, else $XDG_CONFIG_HOME/kestrel (or ~/.config/kestrel).
std::filesystem::path UserConfigDir();

}  // namespace kestrel::root
