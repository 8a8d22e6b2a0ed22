// Result numbers of the reading and formatting calls, beside those of the ring.
#pragma once
#include "ring/event_errors.h"

namespace kestrel::eventlog {

// A string argument without a message module to look it up in.
inline constexpr Status kNoMessageModule = 1002;

// Loader results for message modules.
inline constexpr Status kModuleNotFound = 126;
inline constexpr Status kProcNotFound = 127;


}  // namespace kestrel::eventlog
