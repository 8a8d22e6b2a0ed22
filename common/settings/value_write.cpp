// Writes and value deletion: the key pair is opened for writing, which creates
// the key in the scope's own hive; the default profile is never written.
#include "settings/settings.h"

#include <cstring>

#include "settings/value_bytes.h"

namespace kestrel::settings {
namespace {

// Shared path of the writers below, which differ only in type and bytes. Once the open has
// succeeded, the key is closed whether or not the value could be set.
bool WriteValue(int scope, const char* path, const char* name, std::uint32_t type, const void* bytes,
                std::uint32_t length) {
  // Null bytes are accepted with length 0 only, which stores an empty value.
  if (!bytes && length != 0) return false;
  SettingsKey key;
  if (!SettingsOpen(&key, scope, path, reg::kWrite)) return false;
  // Gives SetValue a non-null pointer for an empty value; length 0 keeps this byte out of what is
  // stored.
  const std::uint8_t empty = 0;
  const bool written =
      key.primary && reg::SetValue(key.primary, name, type, bytes ? bytes : &empty, length) == err::kSuccess;
  SettingsClose(&key);
  return written;
}

}  // namespace

extern "C" {

int SettingsWriteBool(int scope, const char* path, const char* name, int flag) {
  // Any non-zero flag becomes 1, because SettingsReadBool compares the byte with 0x01: a flag of 2
  // stored unchanged would read back as 0.
  const std::uint8_t byte = flag ? 0x01 : 0x00;
  return WriteValue(scope, path, name, reg::kBinary, &byte, 1);
}

int SettingsWriteNumber(int scope, const char* path, const char* name, std::uint32_t value) {
  std::uint8_t bytes[kNumberBytes];
  EncodeNumber(value, bytes);
  return WriteValue(scope, path, name, reg::kDword, bytes, kNumberBytes);
}

int SettingsWriteRect(int scope, const char* path, const char* name, const SettingsRect* rect) {
  if (!rect) return 0;
  const auto bytes = EncodeRect(*rect);
  return WriteValue(scope, path, name, reg::kBinary, bytes.data(), kRectBytes);
}

int SettingsWriteString(int scope, const char* path, const char* name, const char* text) {
  if (!text) return 0;
  // The terminating zero is counted, so "abc" is stored as 4 bytes and "" as 1.
  return WriteValue(scope, path, name, reg::kSz, text, static_cast<std::uint32_t>(std::strlen(text) + 1));
}

int SettingsWriteExpandString(int scope, const char* path, const char* name, const void* bytes,
                              std::uint32_t length) {
  return WriteValue(scope, path, name, reg::kExpandSz, bytes, length);
}

// The caller lays out the strings with their terminating zeros; the bytes go to the store
// unchanged, and length counts bytes, not strings.
int SettingsWriteMultiString(int scope, const char* path, const char* name, const void* bytes,
                             std::uint32_t length) {
  return WriteValue(scope, path, name, reg::kMultiSz, bytes, length);
}

int SettingsWriteBinary(int scope, const char* path, const char* name, const void* bytes,
                        std::uint32_t length) {
  return WriteValue(scope, path, name, reg::kBinary, bytes, length);
}

// Returns 1 only if the removal itself reports success; a failed open and a missing primary key
// both give 0.
int SettingsDeleteValue(int scope, const char* path, const char* name) {
  SettingsKey key;
  if (!SettingsOpen(&key, scope, path, reg::kWrite)) return 0;
  const bool deleted = key.primary && reg::DeleteValue(key.primary, name) == err::kSuccess;
  SettingsClose(&key);
  return deleted;
}

}  // extern "C"

}  // namespace kestrel::settings
