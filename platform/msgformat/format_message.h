// Message formatting: the inserts of a message text filled from argument texts,
// as the system's message formatter fills them for event texts and alert strings.
//
// Escapes of a message text:
//   %1 .. %99  the n-th argument text, copied as it stands (a "%" inside an
//              argument is not expanded again). One or two digits are read, so
//              "%100" is insert 10 followed by "0".
//   %%         a percent sign.
//   %n         a line break (CR LF).
//   %0         ends the text there: what follows, the stored final line break
//              included, is not emitted.
// Any other "%" sequence, and a "%" at the very end, is copied unchanged.
//
// Texts are bytes: UTF-8 passes through untouched, and an escape is only ever
// an ASCII "%" with the ASCII byte after it, which never occurs inside a
// multi-byte sequence.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/win32_errors.h"

namespace kestrel::msgformat {

using err::Status;

// Fills the inserts of `pattern` from `args` into `out` (replaced).
// kInvalidParameter when an insert names an argument past the end of `args`:
// the record or alert carries fewer texts than its message expects, and
// guessing a text would show the reader something that was never reported.
// kInsufficientBuffer when the result would be longer than `max_bytes`
// (the caller's buffer less its terminating NUL); kNotEnoughMemory.
// On any failure `out` is empty.
Status FillInserts(std::string_view pattern, std::span<const std::string_view> args,
                   std::size_t max_bytes, std::string& out);

// A catalogue's text by message id, or null when it has no such message (the
// shape of the catalogue library's exported lookup, so a dlsym result fits).
using MessageLookup = const char* (*)(std::uint32_t id);

// Message `id` of the catalogue with its inserts filled, as FillInserts.
// kMrMidNotFound when the catalogue has no such message; kInvalidParameter
// without a catalogue.
Status FormatCatalogueMessage(MessageLookup lookup, std::uint32_t id,
                              std::span<const std::string_view> args, std::size_t max_bytes,
                              std::string& out);

// `text` without every carriage return and line feed at its end, the way a
// formatted event text loses the line break that ends each stored message.
// Spaces before the break stay.
std::string_view TrimTrailingLineBreaks(std::string_view text);

}  // namespace kestrel::msgformat
