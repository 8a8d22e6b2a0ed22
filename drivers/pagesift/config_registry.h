// Reading the "HTTPConfig" tree through the core: values through its
// settings services, value names through services 0x7C, 0x84 and 0x88,
// subkey names through exports 7, 8 and 5. A missing key or value, or one
// of another kind, reads as the default.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "coredriver/core_handles.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift {

// The buffer of every name enumeration; a longer name is skipped.
inline constexpr std::uint32_t kNameBufferSize = 255;

std::uint32_t ReadConfigNumber(const std::string& path, const char* name, std::uint32_t default_value);
std::uint32_t ReadConfigByte(const std::string& path, const char* name, std::uint32_t default_value);

// A text value cut to 63 bytes; the default when the value is missing or
// longer than the reading buffer.
void ReadConfigText(const std::string& path, const char* name, const char* default_text,
                    char (&text)[kConfigTextSize]);

// The first byte of a value's data; 0 when it cannot be read.
std::uint8_t ReadFirstDataByte(const std::string& path, const char* name);

// Calls take(name) for each value name (or subkey name) of the key in
// enumeration order, until take returns false or the enumeration ends.
using NameTaker = bool (*)(void* context, const char* name);
void ForEachValueNameOf(const std::string& path, NameTaker take, void* context);
void ForEachSubkeyOf(const std::string& path, NameTaker take, void* context);

// The values of one key, read only when stored: a missing value takes its
// default without a registry read, which keeps thousands of sites quick.
class StoredValues {
 public:
  explicit StoredValues(std::string key);

  std::uint32_t Number(const char* name, std::uint32_t default_value) const;
  std::uint32_t Byte(const char* name, std::uint32_t default_value) const;
  void Text(const char* name, const char* default_text, char (&text)[kConfigTextSize]) const;

 private:
  bool Stored(const char* name) const;

  std::string key_;
  std::vector<std::string> names_;  // the short ones; ours are all short
  bool all_ = false;                // too many names kept: read everything
};

// The lambda form of the two above.
template <class Take>
void ForEachValueName(const std::string& path, Take&& take) {
  ForEachValueNameOf(
      path, [](void* context, const char* name) { return (*static_cast<Take*>(context))(name); }, &take);
}
template <class Take>
void ForEachSubkey(const std::string& path, Take&& take) {
  ForEachSubkeyOf(
      path, [](void* context, const char* name) { return (*static_cast<Take*>(context))(name); }, &take);
}

}  // namespace kestrel::pagesift
