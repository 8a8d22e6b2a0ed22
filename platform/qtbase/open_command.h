// Turning an association's open command ("xdg-open \"%1\"") into the argument
// vector of a program, for a document, without a shell: the document is always
// exactly one argument, whatever characters its path holds.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/win32_errors.h"

namespace kestrel::qtbase {

// Splits `command` into words at spaces and tabs; a double quote starts or
// ends a quoted stretch in which spaces are part of the word, and the quotes
// themselves are dropped. Every "%1" in a word after the program is replaced by `document` (the
// replacement is not scanned again); a command without "%1" gets the document
// as its last argument. argv[0] is the program. kBadFormat for an empty
// command or an unterminated quote; `argv` is then empty.
err::Status BuildOpenArguments(std::string_view command, std::string_view document, std::vector<std::string>* argv);

}  // namespace kestrel::qtbase
