// Typed reads: each opens the key pair for reading, so user-scope reads fall
// back to the default profile, and turns any failure into the caller's default.
#include "settings/settings.h"

#include <cstring>
#include <strings.h>

#include "settings/value_bytes.h"

namespace kestrel::settings {
namespace {

// Longest value a boolean read accepts.
constexpr std::uint32_t kBoolBuffer = 32;

bool ReadValue(int scope, const char* path, const char* name, std::uint32_t* type, void* buffer,
               std::uint32_t* size) {
  SettingsKey key;
  if (!SettingsOpen(&key, scope, path, reg::kRead)) return false;
  // A null name would turn the query into a listing of value names.
  const bool read = SettingsQuery(&key, name ? name : "", type, buffer, size, nullptr);
  SettingsClose(&key);
  return read;
}

// 1 or 0 for "true" or "false" in any letter case, -1 for any other text.
int ParseBoolText(const std::uint8_t* bytes, std::uint32_t size) {
  const char* text = reinterpret_cast<const char*>(bytes);
  const std::size_t length = strnlen(text, size);
  auto is = [&](const char* word) { return length == std::strlen(word) && strncasecmp(text, word, length) == 0; };
  if (is("true")) return 1;
  if (is("false")) return 0;
  return -1;
}

}  // namespace

extern "C" {

int SettingsReadBool(int scope, const char* path, const char* name, int default_value) {
  // Zeroed, so that a value shorter than the bytes it is judged by reads as 0.
  std::uint8_t bytes[kBoolBuffer] = {};
  std::uint32_t type = reg::kNone;
  std::uint32_t size = sizeof bytes;
  if (!ReadValue(scope, path, name, &type, bytes, &size)) return default_value;
  switch (type) {
    case reg::kSz: {
      const int flag = ParseBoolText(bytes, size);
      return flag < 0 ? default_value : flag;
    }
    case reg::kBinary:
      return bytes[0] == 0x01 ? 1 : 0;
    case reg::kDword:
      return bytes[0] == 1 ? 1 : 0;
    default:
      // The suite writes booleans as one-byte binary values only; a value of
      // any other type was not written as a boolean and counts as missing.
      return default_value;
  }
}

std::uint32_t SettingsReadNumber(int scope, const char* path, const char* name, std::uint32_t default_value) {
  // Zeroed, so that a value of fewer than 4 bytes reads zero-extended.
  std::uint8_t bytes[kNumberBytes] = {};
  std::uint32_t size = sizeof bytes;
  return ReadValue(scope, path, name, nullptr, bytes, &size) ? DecodeNumber(bytes) : default_value;
}

int SettingsReadRect(int scope, const char* path, const char* name, const SettingsRect* default_rect,
                     SettingsRect* rect) {
  if (!rect) return 0;
  // Read into a copy of the current rectangle: a failed query leaves the
  // output untouched, a short value replaces the leading fields only.
  auto bytes = EncodeRect(*rect);
  std::uint32_t size = kRectBytes;
  if (ReadValue(scope, path, name, nullptr, bytes.data(), &size)) {
    *rect = DecodeRect(bytes);
    return 1;
  }
  if (default_rect) *rect = *default_rect;
  return 0;
}

std::uint32_t SettingsReadString(int scope, const char* path, const char* name, const char* default_text,
                                 char* buffer, std::uint32_t size) {
  std::uint32_t read = size;
  if (ReadValue(scope, path, name, nullptr, buffer, &read)) return read;
  if (!buffer || size == 0) return 0;
  const std::size_t length = default_text ? std::strlen(default_text) : 0;
  if (default_text && length < size) {
    std::memcpy(buffer, default_text, length + 1);
    return static_cast<std::uint32_t>(length);
  }
  buffer[0] = '\0';
  return 0;
}

std::uint32_t SettingsReadBinary(int scope, const char* path, const char* name, const void* default_bytes,
                                 std::uint32_t default_length, void* buffer, std::uint32_t size) {
  std::uint32_t read = size;
  if (ReadValue(scope, path, name, nullptr, buffer, &read)) return read;
  if (default_bytes && buffer && default_length <= size) std::memcpy(buffer, default_bytes, default_length);
  return default_length;
}

}  // extern "C"

}  // namespace kestrel::settings
