// Byte limits on UTF-8 texts: a cut never splits a multi-byte sequence.
#pragma once
#include <cstddef>
#include <string_view>

namespace kestrel::firewall {

// The longest prefix of text of at most max_bytes that ends on a character boundary.
inline std::size_t Utf8CutLength(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  std::size_t cut = max_bytes;
  // Continuation bytes are 10xxxxxx; step back to the lead byte of the split character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace kestrel::firewall
