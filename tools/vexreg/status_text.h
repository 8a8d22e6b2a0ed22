// Short texts for the registry's Win32 error numbers, for one-line messages.
#pragma once
#include <string>

#include "base/win32_errors.h"

namespace kestrel::vexreg {

// "access denied (error 5)"; unknown numbers as "error N".
std::string StatusText(err::Status status);

}  // namespace kestrel::vexreg
