// printf-style formatting of a text taken from a string table, with typed
// arguments, so that a table text whose conversions do not match what the
// caller passes fails instead of reading the wrong thing off the stack.
//
// Conversions: %[flags][width][.precision][length]type with flags "-+ #0",
// decimal width and precision, length modifiers h, hh, l, ll, z, j, t
// (accepted and ignored: the argument carries its own type) and types
//   d i      a signed or unsigned number
//   u x X o  an unsigned or signed number (a negative one as its 64-bit pattern)
//   c        a number taken as one byte
//   s        a text (precision cuts it, never inside a UTF-8 sequence)
//   %%       a percent sign
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/win32_errors.h"

namespace kestrel::qtbase {

using FormatArg = std::variant<std::int64_t, std::uint64_t, std::string_view>;

// Fills `pattern` from `args` into `out` (replaced). kInvalidParameter when a
// conversion is malformed, names an argument past the end, or gets a text for
// a number or a number for a text; `out` is then empty. A result longer than
// `max_bytes` is cut there, at the start of the UTF-8 sequence that would
// cross it.
err::Status FormatPrintf(std::string_view pattern, std::span<const FormatArg> args, std::size_t max_bytes,
                         std::string& out);

// `text` cut to at most `max_bytes` without splitting a UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, std::size_t max_bytes);

}  // namespace kestrel::qtbase
