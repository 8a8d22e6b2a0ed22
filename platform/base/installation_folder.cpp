#include "base/installation_folder.h"

#include <system_error>

namespace kestrel::base {

std::filesystem::path InstallationFolder(std::string_view folder) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return program.parent_path().parent_path() / folder;
}

}  // namespace kestrel::base
