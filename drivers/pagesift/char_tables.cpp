#include "pagesift/char_tables.h"

#include <utility>

namespace kestrel::pagesift {

namespace {

constexpr std::pair<std::uint8_t, std::uint8_t> kHighPairs[] = {
    {0x80, 0xA0}, {0x82, 0xA2}, {0x83, 0xA3}, {0x84, 0xA4}, {0x85, 0xA5}, {0x86, 0xA6}, {0x88, 0xA8},
    {0x8A, 0xAA}, {0x8C, 0xAC}, {0x95, 0xB5}, {0x96, 0xB6}, {0x97, 0xB7}, {0x98, 0xB8}, {0x9E, 0xBE},
    {0x9F, 0xBF}, {0xA0, 0xC0}, {0xA2, 0xC2}, {0xA4, 0xC4}, {0xA5, 0xC5}, {0xA6, 0xC6}, {0xA7, 0xC7},
    {0xA8, 0xC8}, {0xA9, 0xC9}, {0xAA, 0xCA}, {0xAC, 0xCC}, {0xAE, 0xCE}, {0xAF, 0xCF}, {0xB0, 0xD0},
    {0xB2, 0xD2}, {0xB3, 0xD3}, {0xB4, 0xD4}, {0xB5, 0xD5}, {0xB6, 0xD6}, {0xB7, 0xD7}, {0xB8, 0xD8},
    {0xBA, 0xDA}, {0xBB, 0xDB}, {0xBC, 0xDC}, {0xCE, 0xEE}, {0xD7, 0xF7}, {0xDF, 0xFF}, {0xE1, 0x01},
};

constexpr std::array<std::uint8_t, 256> MakeLowerCase() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i);
  for (unsigned c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 'a');
  for (const auto& [byte, image] : kHighPairs) table[byte] = image;
  return table;
}

}  // namespace

const std::array<std::uint8_t, 256> kLowerCase = MakeLowerCase();

bool TextContains(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t start = 0; start + needle.size() <= text.size(); ++start) {
    std::size_t i = 0;
    while (i < needle.size() && LowerCase(static_cast<std::uint8_t>(text[start + i])) ==
                                    LowerCase(static_cast<std::uint8_t>(needle[i])))
      ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

}  // namespace kestrel::pagesift
