// Opening, querying and closing key pairs.
#include "settings/settings.h"

#include <string>

#include "settings/name_list.h"
#include "settings/settings_path.h"

namespace kestrel::settings {
namespace {

constexpr const char* kCreatedKeyClass = "GUI Settings";

// Nulling the handle makes a second SettingsClose on the same key do nothing.
void CloseHandle(reg::Key* key) {
  if (*key) reg::CloseKey(*key);
  *key = nullptr;
}

bool QueryHandle(reg::Key key, const char* name, std::uint32_t* type, void* buffer, std::uint32_t* size) {
  return key && reg::QueryValue(key, name, type, buffer, size) == err::kSuccess;
}

}  // namespace

extern "C" {

const char* SettingsRoot() { return "Software\\ZVN\\VEX\\"; }

int SettingsOpen(SettingsKey* key, int scope, const char* path, std::uint32_t access) {
  if (!key) return 0;
  // Both handles are cleared before the path is checked, so a key whose open failed can still go
  // through SettingsClose.
  key->primary = nullptr;
  key->fallback = nullptr;
  std::string full;
  if (!BuildSettingsPath(path, &full)) return 0;

  const reg::Key hive = ScopeHive(scope);
  // Opening comes first, so an existing key is used as it is; creation is tried after a failed
  // open, and only when the access could write values.
  if (reg::OpenKey(hive, full, access, &key->primary) != err::kSuccess) {
    key->primary = nullptr;
    if ((access & reg::kSetValue) &&
        reg::CreateKey(hive, full, kCreatedKeyClass, access, &key->primary) != err::kSuccess) {
      key->primary = nullptr;
    }
  }
  // This runs whether or not the primary opened, so that a single value missing from the user's
  // key can still be found in the default profile.
  if (scope != ScopeMachine && (access & reg::kQueryValue) &&
      reg::OpenKey(reg::Users(), kDefaultProfilePrefix + full, access, &key->fallback) != err::kSuccess) {
    key->fallback = nullptr;
  }
  return key->primary || key->fallback;
}

void SettingsClose(SettingsKey* key) {
  if (!key) return;
  CloseHandle(&key->primary);
  CloseHandle(&key->fallback);
}

int SettingsQuery(const SettingsKey* key, const char* name, std::uint32_t* type, void* buffer,
                  std::uint32_t* size, std::uint32_t* size_copy) {
  if (!key) return 0;
  if (!name) {
    // Without a size the room counts as 0: ListValueNames then writes nothing, and the call still
    // reports success.
    const std::uint32_t used = ListValueNames(key->primary, static_cast<char*>(buffer), size ? *size : 0);
    if (size) *size = used;
    if (size_copy) *size_copy = used;
    return 1;
  }
  if (!size) return 0;
  // A failed query leaves the needed size in *size; the fallback gets the
  // caller's room again, not the primary value's length.
  const std::uint32_t room = *size;
  // A null primary makes QueryHandle false, so a key found only in the default profile takes the
  // same path as a value missing from the user's key.
  bool read = QueryHandle(key->primary, name, type, buffer, size);
  if (!read && key->fallback) {
    *size = room;
    read = QueryHandle(key->fallback, name, type, buffer, size);
  }
  if (read && size_copy) *size_copy = *size;
  return read;
}

}  // extern "C"

}  // namespace kestrel::settings
