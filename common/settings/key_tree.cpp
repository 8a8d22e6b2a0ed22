// Key creation and subtree deletion. Keys with subkeys cannot be deleted in
// one call, so a subtree goes children first.
#include "settings/settings.h"

#include <string>

#include "settings/settings_path.h"

namespace kestrel::settings {
namespace {

// Room for one child's name while a subtree is deleted.
constexpr std::uint32_t kMaxChildName = 1024;

std::string JoinKeyPath(const std::string& parent, const char* name) {
  if (parent.empty() || parent.back() == '\\') return parent + name;
  return parent + '\\' + name;
}

}  // namespace

extern "C" {

int SettingsEnsureKey(int scope, const char* path) {
  SettingsKey key;
  if (!SettingsOpen(&key, scope, path, reg::kWrite)) return 0;
  const bool exists = key.primary != nullptr;
  SettingsClose(&key);
  return exists;
}

int SettingsDeleteTree(int scope, const char* path) {
  if (!SettingsPathFits(path)) return 0;
  return DeleteKeyTree(ScopeHive(scope), SettingsRoot(), path);
}

int DeleteKeyTree(reg::Key key, const char* parent, const char* name) {
  if (!key || !name) return 0;
  const std::string parent_path = parent ? parent : "";
  reg::Key parent_key = nullptr;
  if (reg::OpenKey(key, parent_path, reg::kWrite, &parent_key) != err::kSuccess) return 0;

  const std::string path = JoinKeyPath(parent_path, name);
  reg::Key target = nullptr;
  if (reg::OpenKey(key, path, reg::kRead, &target) == err::kSuccess) {
    char child[kMaxChildName];
    for (;;) {
      std::uint32_t length = sizeof child;
      if (reg::EnumKey(target, 0, child, &length) != err::kSuccess) break;
      if (!DeleteKeyTree(key, path.c_str(), child)) break;
    }
    reg::CloseKey(target);
  }
  const bool deleted = reg::DeleteKey(parent_key, name) == err::kSuccess;
  reg::CloseKey(parent_key);
  return deleted;
}

}  // extern "C"

}  // namespace kestrel::settings
