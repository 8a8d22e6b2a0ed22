// How the two security attribute sets that Kestrel uses become file modes and
// ownership of the object they guard (a file, folder or socket):
//
//   kAllAccess          every local account: 0666 (folders 0777); ownership kept
//   kAdministratorOnly  administrators only: 0660 (folders 0770), group set to
//                       the Kestrel root's group
//
// A socket is connected to through its write bit, so the same modes hold.
#pragma once
#include <filesystem>
#include <sys/types.h>

namespace kestrel::security {

enum class Access { kAllAccess, kAdministratorOnly };

mode_t ModeFor(Access access, bool is_directory);

// Applies the mode (and for kAdministratorOnly the root's group) to an
// existing object. False when the object, the root folder or the change of
// group or mode fails; the object may then be left half changed, so callers
// must not use it.
bool ApplyAccess(const std::filesystem::path& path, Access access);

}  // namespace kestrel::security
