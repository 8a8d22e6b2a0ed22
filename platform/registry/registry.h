// The registry stand-in: hives of keys and typed values with NT semantics,
// each hive an SQLite database in the Kestrel root, safe for many processes.
//
// Hives: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS (which holds
// ".Default") and HKEY_CLASSES_ROOT. Names are case-insensitive and
// case-preserving; subkeys enumerate in case-insensitive name order, values in
// creation order. Every call returns a Win32 error number (err::kSuccess = 0).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/win32_errors.h"

namespace kestrel::reg {

using err::Status;

// An open key. The four predefined roots are never closed.
struct KeyObject;
using Key = KeyObject*;

Key LocalMachine();
Key CurrentUser();
Key Users();
Key ClassesRoot();

// Value types.
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kSz = 1;
inline constexpr std::uint32_t kExpandSz = 2;
inline constexpr std::uint32_t kBinary = 3;
inline constexpr std::uint32_t kDword = 4;
inline constexpr std::uint32_t kMultiSz = 7;

// Access rights of a handle.
inline constexpr std::uint32_t kQueryValue = 0x0001;
inline constexpr std::uint32_t kSetValue = 0x0002;
inline constexpr std::uint32_t kCreateSubKey = 0x0004;
inline constexpr std::uint32_t kEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kNotify = 0x0010;
inline constexpr std::uint32_t kRead = 0x20019;
inline constexpr std::uint32_t kWrite = 0x20006;
inline constexpr std::uint32_t kAllAccess = 0xF003F;

// Longest key name component and longest value name, in bytes.
inline constexpr std::uint32_t kMaxKeyName = 255;
inline constexpr std::uint32_t kMaxValueName = 16383;
// Largest value data, in bytes; a longer SetValue is kInvalidParameter.
inline constexpr std::uint32_t kMaxValueData = 1u << 20;

// Subkey paths split on backslashes: a leading backslash or an empty component
// is kBadPathname, one trailing backslash is ignored, a component longer than
// kMaxKeyName is kInvalidParameter.

// Opens parent\sub ("" or a path with backslashes). kFileNotFound when absent.
Status OpenKey(Key parent, std::string_view sub, std::uint32_t access, Key* out);

// Opens parent\sub, creating every missing key on the way with the class text.
// *created (optional) tells whether the last key was new.
Status CreateKey(Key parent, std::string_view sub, std::string_view key_class, std::uint32_t access,
                 Key* out, bool* created = nullptr);

Status CloseKey(Key key);

// Reads a value; name null or "" is the key's default value. data may be null
// to ask for the size. *size: in, the buffer's size; out, the value's size.
// A buffer too small gives kMoreData with the needed size in *size.
Status QueryValue(Key key, const char* name, std::uint32_t* type, void* data, std::uint32_t* size);

// Writes a value (replacing one of the same name, which keeps its position).
Status SetValue(Key key, const char* name, std::uint32_t type, const void* data, std::uint32_t size);

Status DeleteValue(Key key, const char* name);

// Deletes parent\sub. A key that has subkeys is not deleted (kAccessDenied).
// sub "" deletes parent itself; a predefined root is never deleted.
Status DeleteKey(Key parent, std::string_view sub);

// Deletes parent\sub with its whole subtree in one transaction.
Status DeleteTree(Key parent, std::string_view sub);

// Name of the subkey at index. *size: in, the buffer's size in bytes including
// the zero; out, the name's length without it. kMoreData when it does not fit,
// kNoMoreItems past the last.
Status EnumKey(Key key, std::uint32_t index, char* name, std::uint32_t* size);

// Name (and optionally type and data) of the value at index, same conventions.
Status EnumValue(Key key, std::uint32_t index, char* name, std::uint32_t* name_size,
                 std::uint32_t* type = nullptr, void* data = nullptr, std::uint32_t* data_size = nullptr);

struct KeyInfo {
  std::uint32_t subkeys = 0;
  std::uint32_t values = 0;
  std::uint32_t max_subkey_len = 0;
  std::uint32_t max_value_name_len = 0;
  std::uint32_t max_value_len = 0;
  std::string key_class;
};
Status QueryInfoKey(Key key, KeyInfo* info);

// Writes key's whole subtree (values and subkeys, not the key's own name) to a
// file; an existing file is replaced. RestoreKey replaces the subtree of key
// with the file's contents in one transaction.
Status SaveKey(Key key, const std::string& file);
Status RestoreKey(Key key, const std::string& file);

// Full path text of an open key, e.g. "HKEY_LOCAL_MACHINE\Software\ZVN".
std::string KeyPath(Key key);

// Drops this process's database connections (tests switch roots between cases;
// a connection is otherwise kept per hive file for the life of the process).
// A process that forks a child which uses the registry calls it first: a
// database connection must not cross fork().
void CloseAllHives();

}  // namespace kestrel::reg
