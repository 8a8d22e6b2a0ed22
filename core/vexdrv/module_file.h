// Finding and opening filter module files. A module is "<name>.so" in the
// module folder, the name of lower-case letters, digits and "_", not
// beginning with "lib" (shared libraries that share the folder are no
// modules). A module runs inside the core with all its rights, so a file that
// others may write, or that belongs to neither root nor the core's user, is
// refused.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "base/win32_errors.h"

namespace kestrel::vexdrv {

inline constexpr const char* kModuleSuffix = ".so";

// Whether the name may name a module file (without the suffix).
bool IsModuleName(const std::string& name);

// The module names of the folder's files, in name order.
std::vector<std::string> ModuleNamesIn(const std::filesystem::path& folder);

// A regular file, not writable by others, owned by root or by core_user.
bool ModuleFileAcceptable(const struct stat& file, uid_t core_user);

// Opens folder/<name>.so without following a final symbolic link and checks
// the open file (so the file checked is the file loaded). kInvalidName for a
// name that is no module name, kFileNotFound, kAccessDenied for a refused
// file.
err::Status OpenModuleFile(const std::filesystem::path& folder, const std::string& name, base::UniqueFd* out);

// The lib/ folder beside the folder of the running program.
std::filesystem::path DefaultModuleFolder();

}  // namespace kestrel::vexdrv
