// Name lists: zero-terminated names one after the other, closed by one more
// zero ("a\0b\0\0"). The closing zero always falls inside the buffer.
#pragma once
#include <cstdint>

#include "registry/registry.h"

namespace kestrel::settings {

// Names of key's values or subkeys into buffer; returns the bytes used
// without the closing zero. 0 for a buffer missing or under 3 bytes; an empty
// list for a null key. Stops at the first name that leaves no room.
std::uint32_t ListValueNames(reg::Key key, char* buffer, std::uint32_t size);
std::uint32_t ListKeyNames(reg::Key key, char* buffer, std::uint32_t size);

// Bytes a full subkey list of key needs, closing zero included; 0 for a null key.
std::uint32_t KeyNamesSize(reg::Key key);

}  // namespace kestrel::settings
