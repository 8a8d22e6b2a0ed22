// Enumeration and listing of a key's children; both see the primary key only.
#include "settings/settings.h"

#include "settings/name_list.h"

namespace kestrel::settings {

extern "C" {

// User scope can open through the default profile alone; primary is then null and the caller gets
// no handle, even though the open succeeded.
reg::Key SettingsOpenForEnum(int scope, const char* path) {
  SettingsKey key;
  if (!SettingsOpen(&key, scope, path, reg::kRead)) return nullptr;
  // Only the primary handle is handed out, so the fallback has to be closed here or it would leak.
  if (key.fallback) reg::CloseKey(key.fallback);
  return key.primary;
}

std::uint32_t SettingsEnumKey(reg::Key handle, std::uint32_t index, char* name, std::uint32_t size) {
  if (!handle) return err::kInvalidHandle;
  // size is this function's own copy, so the name length written back never reaches the caller,
  // who goes by the status and the name's zero.
  return reg::EnumKey(handle, index, name, &size);
}

std::uint32_t SettingsEnumValue(reg::Key handle, std::uint32_t index, char* name, std::uint32_t size) {
  if (!handle) return err::kInvalidHandle;
  return reg::EnumValue(handle, index, name, &size);
}

void SettingsCloseEnum(reg::Key handle) {
  if (handle) reg::CloseKey(handle);
}

std::uint32_t SettingsListKeys(int scope, const char* path, char* buffer, std::uint32_t size) {
  SettingsKey key;
  if (!SettingsOpen(&key, scope, path, reg::kRead)) return 0;
  const std::uint32_t result = buffer ? ListKeyNames(key.primary, buffer, size) : KeyNamesSize(key.primary);
  SettingsClose(&key);
  return result;
}

}  // extern "C"

}  // namespace kestrel::settings
