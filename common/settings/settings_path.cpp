/*
 * Turns a scope and a relative path into a hive and a full key path, refusing a null or overlong
 * path before joining anything.
 */
#include "settings/settings_path.h"

#include <cstring>

#include "settings/settings.h"

namespace kestrel::settings {

bool SettingsPathFits(const char* path) {
  // The root has 17 characters, so a relative path may have up to 1006: 17 + 1006 + 1 = 1024.
  return path && std::strlen(SettingsRoot()) + std::strlen(path) + 1 <= kMaxSettingsPath;
}

bool BuildSettingsPath(const char* path, std::string* full) {
  if (!SettingsPathFits(path)) return false;
  *full = SettingsRoot();
  *full += path;
  return true;
}

reg::Key ScopeHive(int scope) { return scope == ScopeMachine ? reg::LocalMachine() : reg::CurrentUser(); }

}  // namespace kestrel::settings
