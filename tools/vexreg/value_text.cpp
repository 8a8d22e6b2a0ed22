/*
 * Converts registry values between their stored bytes and the text used on the command line. Both
 * directions branch on the type, and well-formed data of a settable type can be shown and parsed
 * back to the same bytes. Type names come from one table, which also decides what may be set.
 * Parsers return no value for text that doesn't fit, and leave the message to the caller.
 */
#include "vexreg/value_text.h"

#include <charconv>
#include <cstdio>

#include "registry/registry.h"

namespace kestrel::vexreg {
namespace {

// Two characters, a backslash and the digit 0, not a zero byte. There is no escape for the pair,
// so text is split wherever it occurs.
constexpr std::string_view kItemSeparator = "\\0";

struct TypeEntry {
  std::uint32_t type;
  std::string_view name;
  // False for a type that can be shown by name but is refused by ParseTypeName.
  bool settable;
};

constexpr TypeEntry kTypes[] = {
    {reg::kNone, "REG_NONE", false},     {reg::kSz, "REG_SZ", true},         {reg::kExpandSz, "REG_EXPAND_SZ", true},
    {reg::kBinary, "REG_BINARY", true}, {reg::kDword, "REG_DWORD", true}, {reg::kMultiSz, "REG_MULTI_SZ", true},
};

std::string Hex(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // unsigned char keeps the shift within 0 to 15; a negative char would index before the table.
  // 0xab gives "ab".
  for (unsigned char c : data) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> ParseDword(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  // 64 bits wide, so 4294967296 is read in full and then refused by the range check instead of
  // wrapping to 0. Larger numbers that overflow even this set ec. A minus sign is not accepted for
  // an unsigned type.
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > 0xffffffffu) return std::nullopt;
  std::string out;
  // Stores the lowest byte first on any host: 10 becomes 0a 00 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(v >> shift & 0xff));
  return out;
}

// Groups of hex digit pairs, split by commas or spaces: "0102 ff", "01,02,ff".
std::optional<std::string> ParseBinary(std::string_view text) {
  std::string out;
  std::size_t digits_in_group = 0;
  // First digit of an unfinished pair, or -1 when the next digit starts a new one.
  int high = -1;
  for (char c : text) {
    if (c == ',' || c == ' ') {
      // Keeps a pair from spanning a separator: "1,2" stops here with one digit in its group.
      if (digits_in_group % 2) return std::nullopt;
      digits_in_group = 0;
      continue;
    }
    int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    ++digits_in_group;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<char>(high << 4 | d));
      high = -1;
    }
  }
  // The last group has no separator after it, so its odd digit is caught here, as in "012".
  if (high >= 0) return std::nullopt;
  return out;
}

std::optional<std::string> ParseMultiString(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t cut = text.find(kItemSeparator);
    // Without a separator cut is npos, and substr takes all the rest as the last item. "a\0bc"
    // becomes a, zero, bc, zero, and the closing zero is added after the loop.
    out.append(text.substr(0, cut)).push_back('\0');
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + kItemSeparator.size());
  }
  out.push_back('\0');
  return out;
}

std::string FormatMultiString(std::string_view data) {
  // The last item's zero and the list's closing zero are not items.
  if (data.ends_with(std::string_view("\0\0", 2))) {
    data.remove_suffix(2);
  } else if (data.ends_with('\0')) {
    data.remove_suffix(1);
  }
  std::string out;
  for (char c : data) {
    if (c == '\0') {
      out.append(kItemSeparator);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string TypeName(std::uint32_t type) {
  for (const TypeEntry& t : kTypes) {
    if (t.type == type) return std::string(t.name);
  }
  // Enough for "0x", eight digits and the closing zero, 11 bytes at most.
  char number[16];
  std::snprintf(number, sizeof number, "0x%x", type);
  return number;
}

std::optional<std::uint32_t> ParseTypeName(std::string_view name) {
  for (const TypeEntry& t : kTypes) {
    if (t.settable && t.name == name) return t.type;
  }
  return std::nullopt;
}

std::string FormatData(std::uint32_t type, std::string_view data) {
  switch (type) {
    case reg::kSz:
    case reg::kExpandSz:
      // Drops one closing zero at most; further zeros are part of the data shown.
      if (data.ends_with('\0')) data.remove_suffix(1);
      return std::string(data);
    case reg::kDword:
      if (data.size() == 4) {
        // Built byte by byte, so the result doesn't depend on the host's byte order. The top byte
        // is cast before its shift, since 0xde << 24 doesn't fit a signed int.
        const auto* b = reinterpret_cast<const unsigned char*>(data.data());
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x",
                      static_cast<unsigned>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned>(b[3]) << 24));
        return text;
      }
      return Hex(data);
    case reg::kMultiSz:
      return FormatMultiString(data);
    default:
      return Hex(data);
  }
}

std::optional<std::string> ParseData(std::uint32_t type, std::string_view text) {
  switch (type) {
    case reg::kSz:
    case reg::kExpandSz:
      // Adds the closing zero that FormatData removes, so empty text is stored as one zero byte.
      return std::string(text) + '\0';
    case reg::kDword:
      return ParseDword(text);
    case reg::kBinary:
      return ParseBinary(text);
    case reg::kMultiSz:
      return ParseMultiString(text);
    default:
      return std::nullopt;
  }
}

std::string FormatValueLine(std::string_view name, std::uint32_t type, std::string_view data) {
  // "@" stands for the empty name, the reverse of what the command line does with VALUE.
  return std::string(name.empty() ? "@" : name) + '\t' + TypeName(type) + '\t' + FormatData(type, data);
}

}  // namespace kestrel::vexreg
