// The lower-case table through which every HTTP comparison folds letters.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace kestrel::pagesift {

// Identity except "A" to "Z" and a fixed set of high-byte pairs.
extern const std::array<std::uint8_t, 256> kLowerCase;

inline std::uint8_t LowerCase(std::uint8_t byte) { return kLowerCase[byte]; }

// A data byte matches a text character (texts are written in capitals) when
// it is the character or the character's lower-case form.
inline bool ByteMatches(std::uint8_t byte, char text_char) {
  const auto c = static_cast<std::uint8_t>(text_char);
  return byte == c || byte == kLowerCase[c];
}

// True when needle occurs in text, letters compared through the table.
bool TextContains(std::string_view text, std::string_view needle);

}  // namespace kestrel::pagesift
