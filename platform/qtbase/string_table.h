// A component's string table: the user-visible texts by id, formatted
// printf-style with the caller's arguments.
#pragma once
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/win32_errors.h"
#include "qtbase/printf_format.h"

namespace kestrel::qtbase {

// Longest formatted text, in bytes (a message box's 2048-byte buffer less its zero).
inline constexpr std::size_t kMaxFormattedText = 2047;

struct StringEntry {
  std::uint32_t id;
  std::string_view text;
};

class StringTable {
 public:
  explicit constexpr StringTable(std::span<const StringEntry> entries) : entries_(entries) {}

  // The text with `id`, or null when the table has none.
  const std::string_view* Find(std::uint32_t id) const;

  // The text with `id`, or the empty text.
  std::string_view Text(std::uint32_t id) const;

  // The text with `id` filled from `args` as FormatPrintf does, cut to
  // `max_bytes`. kMrMidNotFound when the table has no such text.
  err::Status Format(std::uint32_t id, std::span<const FormatArg> args, std::string& out,
                     std::size_t max_bytes = kMaxFormattedText) const;

  // Format with arguments of any integer or text type; the empty text on failure.
  template <typename... Args>
  std::string Printf(std::uint32_t id, const Args&... args) const {
    const FormatArg list[] = {ToArg(args)..., FormatArg{std::string_view{}}};
    std::string out;
    Format(id, std::span<const FormatArg>(list, sizeof...(Args)), out);
    return out;
  }

 private:
  template <typename T>
  static FormatArg ToArg(const T& value) {
    if constexpr (std::signed_integral<T>) {
      return static_cast<std::int64_t>(value);
    } else if constexpr (std::unsigned_integral<T>) {
      return static_cast<std::uint64_t>(value);
    } else {
      return std::string_view(value);
    }
  }

  std::span<const StringEntry> entries_;
};

}  // namespace kestrel::qtbase
