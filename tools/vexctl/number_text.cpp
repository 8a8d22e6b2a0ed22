/*
 * Converts numbers and bytes to and from text. Both parsers read characters through HexDigit and
 * refuse the whole text at the first bad one, so a caller never gets a partial result.
 */
#include "vexctl/number_text.h"

namespace kestrel::vexctl {
namespace {

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max) {
  std::uint64_t base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  // Catches a bare "0x" as well as empty text.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    const int digit = HexDigit(ch);
    // HexDigit also accepts a to f, so the comparison with base is what refuses them in decimal.
    if (digit < 0 || static_cast<std::uint64_t>(digit) >= base) return std::nullopt;
    // Tested before multiplying, so the limit is not passed first. With max 65535 and value 6553,
    // digit 5 passes (65530 / 10 = 6553) and digit 6 fails (65529 / 10 = 6552).
    if (value > (max - static_cast<std::uint64_t>(digit)) / base) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  // The even length keeps text[i + 1] within bounds. Empty text gives an empty vector, not
  // nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::string ToHex(const std::uint8_t* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace kestrel::vexctl
