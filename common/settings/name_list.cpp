#include "settings/name_list.h"

namespace kestrel::settings {
namespace {

// The smallest buffer that holds a one-letter name and both zeros.
constexpr std::uint32_t kMinListBuffer = 3;

using NameEnumerator = reg::Status (*)(reg::Key, std::uint32_t, char*, std::uint32_t*);

reg::Status EnumValueName(reg::Key key, std::uint32_t index, char* name, std::uint32_t* size) {
  return reg::EnumValue(key, index, name, size);
}

std::uint32_t ListNames(reg::Key key, NameEnumerator enumerate, char* buffer, std::uint32_t size) {
  if (!buffer || size < kMinListBuffer) return 0;
  std::uint32_t used = 0;
  if (key) {
    // One byte stays reserved for the closing zero, so a name that would
    // fill the room exactly is left out rather than pushing the zero past it.
    for (std::uint32_t index = 0; used + 1 < size; ++index) {
      std::uint32_t length = size - used - 1;
      if (enumerate(key, index, buffer + used, &length) != err::kSuccess) break;
      // A key's unnamed value would read as the end of the list.
      if (length == 0) continue;
      used += length + 1;
    }
  }
  buffer[used] = '\0';
  return used;
}

}  // namespace

std::uint32_t ListValueNames(reg::Key key, char* buffer, std::uint32_t size) {
  return ListNames(key, EnumValueName, buffer, size);
}

std::uint32_t ListKeyNames(reg::Key key, char* buffer, std::uint32_t size) {
  return ListNames(key, reg::EnumKey, buffer, size);
}

std::uint32_t KeyNamesSize(reg::Key key) {
  if (!key) return 0;
  std::uint32_t total = 1;
  char name[reg::kMaxKeyName + 1];
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t length = sizeof name;
    if (reg::EnumKey(key, index, name, &length) != err::kSuccess) break;
    total += length + 1;
  }
  return total;
}

}  // namespace kestrel::settings
