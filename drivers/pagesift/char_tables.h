// The lower-case table through which every HTTP comparison folds letters,
// and the character classes of the pattern trie.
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
  return (byte == c) | (byte == kLowerCase[c]);  // no branch between the two: the walk's hottest test
}

// Classes 0 (the zero byte) to 69: "!" to "~" in order with capitals in the
// class of their small letter, a fixed set of high bytes in the class of a
// printable character, every other byte in class 69.
extern const std::array<std::uint8_t, 256> kCharClass;

inline std::uint8_t CharClass(std::uint8_t byte) { return kCharClass[byte]; }

inline bool ClassEqual(std::uint8_t a, std::uint8_t b) { return kCharClass[a] == kCharClass[b]; }

// True when needle occurs in text, letters compared through the table.
bool TextContains(std::string_view text, std::string_view needle);

}  // namespace kestrel::pagesift
