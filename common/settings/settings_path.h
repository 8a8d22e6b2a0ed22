// Full key paths and hives of the settings store.
#pragma once
#include <cstddef>
#include <string>

#include "registry/registry.h"

namespace kestrel::settings {

// Room for root + relative path, terminating zero included.
inline constexpr std::size_t kMaxSettingsPath = 1024;

// The default user profile's copy of the settings tree, below HKEY_USERS.
inline constexpr const char* kDefaultProfilePrefix = ".Default\\";

// False when path is null or root + path with its zero does not fit in
// kMaxSettingsPath.
bool SettingsPathFits(const char* path);

// root + path into *full, when SettingsPathFits(path).
bool BuildSettingsPath(const char* path, std::string* full);

// HKEY_LOCAL_MACHINE for ScopeMachine, HKEY_CURRENT_USER for any other value.
reg::Key ScopeHive(int scope);

}  // namespace kestrel::settings
