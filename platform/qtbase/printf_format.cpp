/*
 * Formats a pattern with typed arguments by parsing each conversion itself and letting snprintf
 * see only a rebuilt one. FormatPrintf copies plain characters and, at a conversion, has
 * ParseConversion fill a Conversion, then passes it with the next argument to AppendText or
 * AppendNumber. Numbers go through SpecText and AppendFormatted; texts are cut and padded without
 * snprintf. The first mismatch empties the output, and the byte limit is applied once, at the end.
 */
#include "qtbase/printf_format.h"

#include <cstdio>

namespace kestrel::qtbase {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// In width and precision -1 means absent, which differs from 0: "%.0s" prints no text, "%s" all of
// it.
struct Conversion {
  std::string flags;
  int width = -1;
  int precision = -1;
  char type = 0;
};

// Reads a decimal field; false when it is absurdly long.
bool ReadNumber(std::string_view pattern, std::size_t& i, int& value) {
  value = 0;
  std::size_t digits = 0;
  while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
    // Four digits at most keep a field to 9999, which bounds the padding and rules out int
    // overflow.
    if (++digits > 4) return false;
    value = value * 10 + (pattern[i] - '0');
    ++i;
  }
  return true;
}

// Parses the conversion after a '%' at pattern[i - 1]; i ends after its type.
bool ParseConversion(std::string_view pattern, std::size_t& i, Conversion& conv) {
  while (i < pattern.size() && std::string_view("-+ #0").find(pattern[i]) != std::string_view::npos) {
    conv.flags += pattern[i++];
  }
  if (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
    if (!ReadNumber(pattern, i, conv.width)) return false;
  }
  if (i < pattern.size() && pattern[i] == '.') {
    ++i;
    // A '.' without digits leaves precision 0, as in printf.
    if (!ReadNumber(pattern, i, conv.precision)) return false;
  }
  while (i < pattern.size() && std::string_view("hlzjt").find(pattern[i]) != std::string_view::npos) ++i;
  if (i >= pattern.size()) return false;
  conv.type = pattern[i++];
  // Types such as n, p and f, and a '*' for the width, end here as unknown.
  return std::string_view("diuxXocs").find(conv.type) != std::string_view::npos;
}

// The pattern's own length modifier is dropped: "%hd" with a signed argument becomes "%lld".
std::string SpecText(const Conversion& conv, std::string_view length_and_type) {
  std::string spec = "%" + conv.flags;
  if (conv.width >= 0) spec += std::to_string(conv.width);
  if (conv.precision >= 0) spec.append(".").append(std::to_string(conv.precision));
  spec += length_and_type;
  return spec;
}

// The conversion text is built only from the validated pieces above, so it always
// matches the one argument passed with it.
template <typename T>
void AppendFormatted(std::string& out, const std::string& spec, T value) {
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
  if (n < 0) return;
  // n excludes the final NUL, so 63 characters fit the buffer and 64 take the second pass.
  if (static_cast<std::size_t>(n) < sizeof buffer) {
    out.append(buffer, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
  out.append(big.data(), static_cast<std::size_t>(n));
}

bool AppendNumber(std::string& out, const Conversion& conv, const FormatArg& arg) {
  if (std::holds_alternative<std::string_view>(arg)) return false;
  const bool is_signed = std::holds_alternative<std::int64_t>(arg);
  const std::uint64_t bits = is_signed ? static_cast<std::uint64_t>(std::get<std::int64_t>(arg))
                                       : std::get<std::uint64_t>(arg);
  if (conv.type == 'c') {
    AppendFormatted(out, SpecText(conv, "c"), static_cast<int>(bits & 0xFF));
    return true;
  }
  if (conv.type == 'd' || conv.type == 'i') {
    if (is_signed) {
      AppendFormatted(out, SpecText(conv, "lld"), static_cast<long long>(std::get<std::int64_t>(arg)));
    } else {
      // Unsigned even for d, so that values from 2^63 up do not turn negative.
      AppendFormatted(out, SpecText(conv, "llu"), static_cast<unsigned long long>(bits));
    }
    return true;
  }
  AppendFormatted(out, SpecText(conv, std::string("ll") + conv.type), static_cast<unsigned long long>(bits));
  return true;
}

bool AppendText(std::string& out, const Conversion& conv, const FormatArg& arg) {
  if (!std::holds_alternative<std::string_view>(arg)) return false;
  std::string_view text = std::get<std::string_view>(arg);
  // Width and precision count bytes, not characters: "%-6.2s" of "abc" gives "ab" and four spaces.
  if (conv.precision >= 0) text = CutUtf8(text, static_cast<std::size_t>(conv.precision));
  const std::size_t pad =
      conv.width > 0 && static_cast<std::size_t>(conv.width) > text.size() ? conv.width - text.size() : 0;
  const bool left = conv.flags.find('-') != std::string::npos;
  if (!left) out.append(pad, ' ');
  out += text;
  if (left) out.append(pad, ' ');
  return true;
}

}  // namespace

std::string_view CutUtf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte dropped; while it is a continuation byte, the cut would split a
  // sequence. With "aé" (3 bytes) and a limit of 2, end goes back to 1 and "a" is left.
  std::size_t end = max_bytes;
  while (end > 0 && IsContinuationByte(text[end])) --end;
  return text.substr(0, end);
}

err::Status FormatPrintf(std::string_view pattern, std::span<const FormatArg> args, std::size_t max_bytes,
                         std::string& out) {
  out.clear();
  std::size_t next_arg = 0;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i < pattern.size() && pattern[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Conversion conv;
    // The bounds check stands before the indexing. Surplus arguments are ignored.
    const bool ok = ParseConversion(pattern, i, conv) && next_arg < args.size() &&
                    (conv.type == 's' ? AppendText(out, conv, args[next_arg]) : AppendNumber(out, conv, args[next_arg]));
    if (!ok) {
      out.clear();
      return err::kInvalidParameter;
    }
    ++next_arg;
  }
  out.resize(CutUtf8(out, max_bytes).size());
  return err::kSuccess;
}

}  // namespace kestrel::qtbase
