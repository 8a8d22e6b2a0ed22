/*
 * Turns a folder and a bare name into an open, checked module file. The same name rule filters the
 * folder listing and guards the open, so a listed name passes it again when opened.
 */
#include "vexdrv/module_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/installation_folder.h"

namespace kestrel::vexdrv {

bool IsModuleName(const std::string& name) {
  if (name.empty() || name.starts_with("lib")) return false;
  // Neither "/" nor "." passes, so a name cannot lead out of the folder: "../x" fails at its first
  // character.
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::vector<std::string> ModuleNamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec, a folder that is missing or cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::filesystem::path& p = entry.path();
    // Only the last suffix counts: "a.so.1" has the extension ".1" and is skipped, while "a.b.so"
    // gets here but its stem "a.b" fails the name rule.
    if (p.extension() != kModuleSuffix) continue;
    const std::string stem = p.stem().string();
    if (IsModuleName(stem)) names.push_back(stem);
  }
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

bool ModuleFileAcceptable(const struct stat& file, uid_t core_user) {
  if (!S_ISREG(file.st_mode)) return false;
  if (file.st_mode & S_IWOTH) return false;
  return file.st_uid == 0 || file.st_uid == core_user;
}

err::Status OpenModuleFile(const std::filesystem::path& folder, const std::string& name, base::UniqueFd* out) {
  if (!IsModuleName(name)) return err::kInvalidName;
  const std::filesystem::path path = folder / (name + kModuleSuffix);
  base::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return err::kFileNotFound;
    return err::kAccessDenied;  // a symbolic link (ELOOP) or a file we may not read
  }
  struct stat file {};
  if (fstat(fd.get(), &file) != 0 || !ModuleFileAcceptable(file, geteuid())) return err::kAccessDenied;
  *out = std::move(fd);
  return err::kSuccess;
}

std::filesystem::path DefaultModuleFolder() {
  // Without an installation folder the path is relative, so it then depends on the working
  // directory.
  std::filesystem::path folder = base::InstallationFolder("lib");
  return folder.empty() ? std::filesystem::path("lib") : folder;
}

}  // namespace kestrel::vexdrv
