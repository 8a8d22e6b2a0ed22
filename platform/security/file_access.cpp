/*
 * Maps an access choice to permission bits and applies them by path, following symbolic links.
 */
#include "security/file_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include "security/administrator.h"

namespace kestrel::security {

mode_t ModeFor(Access access, bool is_directory) {
  const mode_t all = is_directory ? 0777 : 0666;
  return access == Access::kAllAccess ? all : (all & 0770);
}

bool ApplyAccess(const std::filesystem::path& path, Access access) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  if (access == Access::kAdministratorOnly) {
    Owner owner;
    if (!RootOwner(&owner)) return false;
    // The group comes before the mode, so the new group bits do not go to the former group; uid -1
    // keeps the owner.
    if (st.st_gid != owner.gid && chown(path.c_str(), static_cast<uid_t>(-1), owner.gid) != 0) return false;
  }
  return chmod(path.c_str(), ModeFor(access, S_ISDIR(st.st_mode))) == 0;
}

}  // namespace kestrel::security
