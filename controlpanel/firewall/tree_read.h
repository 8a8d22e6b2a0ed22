// Typed reads of the rule tree, machine scope. A value of the wrong type or
// size reads as missing, so damaged data takes the caller's default.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace kestrel::firewall {

// One key, opened once for all of its values.
class KeyReader {
 public:
  explicit KeyReader(const std::string& path);
  ~KeyReader();
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  bool open() const { return open_; }

  // A REG_DWORD (shorter ones zero-extended); otherwise default_value.
  std::uint32_t Number(const char* name, std::uint32_t default_value) const;
  // A REG_SZ or REG_EXPAND_SZ of at most max_bytes (up to its first zero);
  // otherwise none.
  std::optional<std::string> Text(const char* name, unsigned max_bytes) const;
  // An 8-byte REG_BINARY, little-endian; otherwise 0.
  std::uint64_t Time(const char* name) const;

 private:
  bool Query(const char* name, std::uint32_t* type, void* buffer, std::uint32_t* size) const;

  settings::SettingsKey key_;
  bool open_ = false;
};

// Subkey names in enumeration order; names longer than max_bytes are skipped.
std::vector<std::string> SubkeyNames(const std::string& path, unsigned max_bytes);

// Value names in enumeration order.
std::vector<std::string> ValueNames(const std::string& path);

}  // namespace kestrel::firewall
