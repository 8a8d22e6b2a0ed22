/*
 * Builds two 256-entry byte tables at compile time, one that folds letters and one that sorts
 * bytes into classes, and searches text through the first. Each table starts from a rule for plain
 * characters, after which a list of high bytes overwrites single entries. Both are
 * constant-initialised, so static initialisers elsewhere can already read them.
 */
#include "pagesift/char_tables.h"

#include <utility>

namespace kestrel::pagesift {

namespace {

// Each pair is a byte and its folded image. An image can itself be the first byte of another pair:
// 0x80 gives 0xA0 and 0xA0 gives 0xC0, so a second lookup would change the result. Fold each byte
// exactly once.
constexpr std::pair<std::uint8_t, std::uint8_t> kHighPairs[] = {
    {0x80, 0xA0}, {0x82, 0xA2}, {0x83, 0xA3}, {0x84, 0xA4}, {0x85, 0xA5}, {0x86, 0xA6}, {0x88, 0xA8},
    {0x8A, 0xAA}, {0x8C, 0xAC}, {0x95, 0xB5}, {0x96, 0xB6}, {0x97, 0xB7}, {0x98, 0xB8}, {0x9E, 0xBE},
    {0x9F, 0xBF}, {0xA0, 0xC0}, {0xA2, 0xC2}, {0xA4, 0xC4}, {0xA5, 0xC5}, {0xA6, 0xC6}, {0xA7, 0xC7},
    {0xA8, 0xC8}, {0xA9, 0xC9}, {0xAA, 0xCA}, {0xAC, 0xCC}, {0xAE, 0xCE}, {0xAF, 0xCF}, {0xB0, 0xD0},
    {0xB2, 0xD2}, {0xB3, 0xD3}, {0xB4, 0xD4}, {0xB5, 0xD5}, {0xB6, 0xD6}, {0xB7, 0xD7}, {0xB8, 0xD8},
    {0xBA, 0xDA}, {0xBB, 0xDB}, {0xBC, 0xDC}, {0xCE, 0xEE}, {0xD7, 0xF7}, {0xDF, 0xFF}, {0xE1, 0x01},
};

constexpr std::pair<std::uint8_t, std::uint8_t> kHighClasses[] = {
    {0x83, 38}, {0x98, 29}, {0xA1, 1},  {0xA2, 67}, {0xA3, 44}, {0xA5, 57}, {0xAA, 65}, {0xAB, 28},
    {0xAC, 66}, {0xB0, 47}, {0xB1, 11}, {0xB2, 18}, {0xB5, 53}, {0xB7, 14}, {0xBA, 47}, {0xBB, 30},
    {0xBC, 5},  {0xBD, 5},  {0xBF, 31}, {0xC4, 33}, {0xC5, 33}, {0xC6, 33}, {0xC7, 35}, {0xC9, 37},
    {0xCE, 53}, {0xD1, 46}, {0xD6, 47}, {0xDC, 53}, {0xDF, 66}, {0xE0, 65}, {0xE1, 65}, {0xE2, 65},
    {0xE4, 65}, {0xE5, 65}, {0xE6, 65}, {0xE7, 67}, {0xEC, 41}, {0xED, 41}, {0xEE, 41}, {0xEF, 41},
    {0xF1, 46}, {0xF2, 47}, {0xF3, 47}, {0xF4, 47}, {0xF6, 47}, {0xF7, 5},  {0xF9, 53}, {0xFA, 53},
    {0xFB, 53}, {0xFC, 53}, {0xFF, 57},
};

constexpr std::uint8_t kOtherClass = 69;

// Entry 0 keeps class 0, which no other byte gets, while the rest start in class 69 and are then
// refined.
constexpr std::array<std::uint8_t, 256> MakeCharClass() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 1; i < table.size(); ++i) table[i] = kOtherClass;
  unsigned next = 1;
  for (unsigned c = '!'; c <= '~'; ++c) {
    if (c >= 'a' && c <= 'z') continue;  // they share the capitals' classes
    // next advances only for characters that are not skipped, so the classes have no gap: the
    // backquote gets 64 and "{" gets 65, although 26 letters lie between them.
    table[c] = static_cast<std::uint8_t>(next++);
  }
  // This has to follow the numbering loop, since it copies the capitals' finished classes: "a"
  // takes 33 from "A".
  for (unsigned c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'];
  for (const auto& [byte, cls] : kHighClasses) table[byte] = cls;
  return table;
}

constexpr std::array<std::uint8_t, 256> MakeLowerCase() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i);
  for (unsigned c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 'a');
  for (const auto& [byte, image] : kHighPairs) table[byte] = image;
  return table;
}

}  // namespace

const std::array<std::uint8_t, 256> kLowerCase = MakeLowerCase();
const std::array<std::uint8_t, 256> kCharClass = MakeCharClass();

// These fix the numbering at both ends and around the skipped letters; kHighClasses holds plain
// class numbers, so a shift in the order would silently regroup its bytes.
static_assert(MakeCharClass()['!'] == 1 && MakeCharClass()['0'] == 16 && MakeCharClass()['a'] == 33);
static_assert(MakeCharClass()['Z'] == 58 && MakeCharClass()['['] == 59 && MakeCharClass()['~'] == 68);

// Tries every start position in turn and folds both sides. An empty needle is found in any text,
// even an empty one.
bool TextContains(std::string_view text, std::string_view needle) {
  // The loop condition also covers a longer needle; this only returns sooner.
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
