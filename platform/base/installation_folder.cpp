#include "base/installation_folder.h"

#include <dlfcn.h>

#include <system_error>

namespace kestrel::base {

std::filesystem::path InstallationFolder(std::string_view folder) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return program.parent_path().parent_path() / folder;
}

void* OpenSuiteLibrary(const char* file, int flags) {
  // The program's own copy first: a build tree's program must not bind an
  // installed library of another version.
  const std::filesystem::path lib = InstallationFolder("lib");
  std::error_code ec;
  if (!lib.empty() && std::filesystem::exists(lib / file, ec)) {
    if (void* handle = dlopen((lib / file).c_str(), flags)) return handle;
  }
  return dlopen(file, flags);
}

}  // namespace kestrel::base
