// Key paths as people write them: a root name, then optionally a backslash and
// the subkey path ("HKLM\Software\ZVN", "HKEY_CURRENT_USER", "hkcr\.html").
// Roots, in any letter case: HKLM or HKEY_LOCAL_MACHINE, HKCU or
// HKEY_CURRENT_USER, HKU or HKEY_USERS, HKCR or HKEY_CLASSES_ROOT.
#pragma once
#include <string_view>

#include "registry/registry.h"

namespace kestrel::reg {

// False when text does not start with a root name followed by the end or a
// backslash. The subkey path is not checked here (OpenKey and the others do).
bool ParseKeyPathText(std::string_view text, Key* root, std::string_view* sub);

}  // namespace kestrel::reg
