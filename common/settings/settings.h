// The settings store: every setting of the suite lives under "Software\ZVN\VEX\"
// in the user's hive, whose reads fall back to the default user profile
// (HKEY_USERS\.Default), or in the machine's hive. No state between calls:
// each operation opens, uses and closes its keys. Failures show only as false
// results, zero counts, Win32 statuses of the enumeration calls or the
// caller's default; nothing raises.
//
// The operations have C linkage and C-compatible signatures, because the
// shared libraries of the suite export them and bind them by name.
#pragma once
#include <cstdint>

#include "registry/registry.h"

namespace kestrel::settings {

// Scope numbers. Any value other than ScopeMachine behaves as ScopeUser.
inline constexpr int ScopeUser = 1;     // HKEY_CURRENT_USER, reads fall back to the default profile
inline constexpr int ScopeMachine = 2;  // HKEY_LOCAL_MACHINE, no fallback

// The open state of one key. It counts as open when either handle is.
struct SettingsKey {
  reg::Key primary = nullptr;   // the key in the scope's own hive
  reg::Key fallback = nullptr;  // the key in the default profile (user scope, reads only)
};

// Stored as 16 bytes REG_BINARY, each field a signed 32-bit little-endian integer.
struct SettingsRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

extern "C" {

// "Software\ZVN\VEX\". A relative path is appended to it without a separator;
// the whole path must fit in 1024 bytes with its zero. A null path fails
// every operation.
const char* SettingsRoot();

// Opens root + path with the access mask (reg::kRead, reg::kWrite ...). A
// missing key is created (class "GUI Settings") when the access includes
// reg::kSetValue; the default profile's key is opened for user scope when the
// access includes reg::kQueryValue, and never created. Nonzero when either
// handle is open. Release with SettingsClose.
int SettingsOpen(SettingsKey* key, int scope, const char* path, std::uint32_t access);
void SettingsClose(SettingsKey* key);

// With a value name: reads it into buffer (*size in: room, out: bytes),
// primary handle first, then the fallback when the primary is empty or its
// query fails for any reason (a value too large for the buffer included).
// With name null: lists the primary key's value names into buffer as a name
// list ("a\0b\0\0"), *size receiving the bytes used without the closing zero
// (0 for a buffer under 3 bytes); this mode always succeeds. On success
// *size_copy (optional) receives the byte count too.
int SettingsQuery(const SettingsKey* key, const char* name, std::uint32_t* type, void* buffer,
                  std::uint32_t* size, std::uint32_t* size_copy);

// Typed reads and writes. A null value name means the key's unnamed value.
// Writes go to the scope's own hive only, creating the key when missing.
int SettingsReadBool(int scope, const char* path, const char* name, int default_value);
int SettingsWriteBool(int scope, const char* path, const char* name, int flag);
std::uint32_t SettingsReadNumber(int scope, const char* path, const char* name, std::uint32_t default_value);
int SettingsWriteNumber(int scope, const char* path, const char* name, std::uint32_t value);

// Nonzero when the stored value was read (a value shorter than 16 bytes fills
// the leading fields only). Otherwise *rect gets *default_rect, or is left as
// it was when there is no default.
int SettingsReadRect(int scope, const char* path, const char* name, const SettingsRect* default_rect,
                     SettingsRect* rect);
int SettingsWriteRect(int scope, const char* path, const char* name, const SettingsRect* rect);

// On success the byte count of the registry (a REG_SZ value's zero included).
// On failure the default text when it is shorter than size, else an empty
// buffer; the result is then the length of the text in the buffer.
std::uint32_t SettingsReadString(int scope, const char* path, const char* name, const char* default_text,
                                 char* buffer, std::uint32_t size);
int SettingsWriteString(int scope, const char* path, const char* name, const char* text);
int SettingsWriteExpandString(int scope, const char* path, const char* name, const void* bytes,
                              std::uint32_t length);
int SettingsWriteMultiString(int scope, const char* path, const char* name, const void* bytes,
                             std::uint32_t length);

// On success the bytes read. On failure the default is copied when
// default_length <= size, and default_length is returned in any case.
std::uint32_t SettingsReadBinary(int scope, const char* path, const char* name, const void* default_bytes,
                                 std::uint32_t default_length, void* buffer, std::uint32_t size);
int SettingsWriteBinary(int scope, const char* path, const char* name, const void* bytes,
                        std::uint32_t length);

// Opens the key for writing, creating it; nonzero when it exists afterwards.
int SettingsEnsureKey(int scope, const char* path);
int SettingsDeleteValue(int scope, const char* path, const char* name);

// Deletes root + path and all its subkeys from the scope's own hive (never
// from the default profile); nonzero when the key itself was deleted.
int SettingsDeleteTree(int scope, const char* path);
// The general form: deletes key\parent\name with its subtree, children first,
// stopping at the first child that cannot be deleted.
int DeleteKeyTree(reg::Key key, const char* parent, const char* name);

// Enumeration sees the primary key only: a user key that exists only in the
// default profile gives no handle. Walk indexes 0, 1, 2 ... until a nonzero
// Win32 status, then close the handle.
reg::Key SettingsOpenForEnum(int scope, const char* path);
std::uint32_t SettingsEnumKey(reg::Key handle, std::uint32_t index, char* name, std::uint32_t size);
std::uint32_t SettingsEnumValue(reg::Key handle, std::uint32_t index, char* name, std::uint32_t size);
void SettingsCloseEnum(reg::Key handle);

// Subkey names of root + path as a name list, like the value listing of
// SettingsQuery; 0 when the key cannot be opened. With buffer null, the size
// to allocate: the sum of (name length + 1) over all names, plus 1.
std::uint32_t SettingsListKeys(int scope, const char* path, char* buffer, std::uint32_t size);

}  // extern "C"

}  // namespace kestrel::settings
