/*
 * Expands a message pattern into a bounded output string. FormatCatalogueMessage looks the text up
 * and passes it to FillInserts, which clears the output, runs the parser and turns a failed
 * allocation into a status. The parser alternates between copying plain text and handling one
 * escape, and each append goes through a single size check. Since the output is cleared before
 * anything is read, neither the pattern nor the arguments may point into it.
 */
#include "msgformat/format_message.h"

#include <new>

namespace kestrel::msgformat {

namespace {

constexpr std::string_view kLineBreak = "\r\n";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Appends `piece` unless that would pass `max_bytes`.
bool AppendBounded(std::string& out, std::string_view piece, std::size_t max_bytes) {
  // The subtraction cannot wrap: out starts empty and grows only through here, so its size never
  // exceeds max_bytes.
  if (piece.size() > max_bytes - out.size()) return false;
  out.append(piece);
  return true;
}

Status Fill(std::string_view pattern, std::span<const std::string_view> args,
            std::size_t max_bytes, std::string& out) {
  std::size_t i = 0;
  while (i < pattern.size()) {
    const std::size_t percent = pattern.find('%', i);
    const std::size_t plain_end = percent == std::string_view::npos ? pattern.size() : percent;
    if (!AppendBounded(out, pattern.substr(i, plain_end - i), max_bytes)) {
      return err::kInsufficientBuffer;
    }
    if (percent == std::string_view::npos) break;
    if (percent + 1 == pattern.size()) {
      if (!AppendBounded(out, "%", max_bytes)) return err::kInsufficientBuffer;
      break;
    }
    const char escape = pattern[percent + 1];
    i = percent + 2;
    std::string_view piece;
    // Tested before the digit case, as '0' is a digit too. This keeps number at 1 or more below,
    // so number - 1 is a valid index once the upper bound is checked.
    if (escape == '0') {
      break;
    } else if (IsDigit(escape)) {
      std::size_t number = static_cast<std::size_t>(escape - '0');
      // Reads at most one more digit: "%12" gives 1 * 10 + 2 = 12, and with two arguments "%3" is
      // refused.
      if (i < pattern.size() && IsDigit(pattern[i])) {
        number = number * 10 + static_cast<std::size_t>(pattern[i] - '0');
        ++i;
      }
      if (number > args.size()) return err::kInvalidParameter;
      piece = args[number - 1];
    } else if (escape == '%') {
      piece = "%";
    } else if (escape == 'n') {
      piece = kLineBreak;
    } else {
      // Copies the "%" and one byte. If that byte begins a multi-byte character, its remaining
      // bytes follow as plain text in the next round.
      piece = pattern.substr(percent, 2);
    }
    if (!AppendBounded(out, piece, max_bytes)) return err::kInsufficientBuffer;
  }
  return err::kSuccess;
}

}  // namespace

Status FillInserts(std::string_view pattern, std::span<const std::string_view> args,
                   std::size_t max_bytes, std::string& out) {
  out.clear();
  Status status = err::kSuccess;
  try {
    status = Fill(pattern, args, max_bytes, out);
  } catch (const std::bad_alloc&) {
    status = err::kNotEnoughMemory;
  }
  // Drops the part already appended when a later piece failed.
  if (status != err::kSuccess) out.clear();
  return status;
}

Status FormatCatalogueMessage(MessageLookup lookup, std::uint32_t id,
                              std::span<const std::string_view> args, std::size_t max_bytes,
                              std::string& out) {
  out.clear();
  if (lookup == nullptr) return err::kInvalidParameter;
  const char* text = lookup(id);
  if (text == nullptr) return err::kMrMidNotFound;
  return FillInserts(text, args, max_bytes, out);
}

std::string_view TrimTrailingLineBreaks(std::string_view text) {
  // kLineBreak serves here as a set of characters, not a sequence, so "a\n\r\n" becomes "a". The
  // result is a view into the caller's text.
  const std::size_t last = text.find_last_not_of(kLineBreak);
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

}  // namespace kestrel::msgformat
