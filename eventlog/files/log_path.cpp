#include "files/log_path.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "settings/settings.h"

namespace kestrel::eventlog {
namespace {

// Room for the folder: longer values cannot make a path within the limit,
// but must still be seen as too long rather than as missing.
constexpr std::size_t kFolderBuffer = 4096;

// The names come from the registry: a name that climbs out of the folder or
// into a subfolder would let the tree aim the file layer at any file.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

err::Status BuildLogFilePath(const char* file_name, char* buffer, std::size_t size) {
  if (!file_name || !IsPlainFileName(file_name)) return err::kInvalidName;
  char folder[kFolderBuffer];
  settings::SettingsReadString(settings::ScopeMachine, "Installation Info", "Path", "", folder, sizeof folder);
  folder[sizeof folder - 1] = '\0';
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += file_name;
  if (path.size() > kMaxLogPathLength) return kLogPathTooLong;

  std::error_code error;
  const std::string full = std::filesystem::absolute(path, error).lexically_normal().string();
  if (error) return err::kBadPathname;
  if (!buffer || full.size() + 1 > size) return err::kNotEnoughMemory;
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  return err::kSuccess;
}

}  // namespace kestrel::eventlog
