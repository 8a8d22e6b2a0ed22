// Result numbers of the event log library, beside the Win32 ones it passes on.
#pragma once
#include "base/win32_errors.h"

namespace kestrel::eventlog {

using err::Status;

// A damaged ring was found and had to be emptied.
inline constexpr Status kRingEmptied = 1;
// Record length not valid, buffer too small, or more bytes needed than the ring's limit.
inline constexpr Status kRecordInvalid = 1001;
// Ring empty, or a position outside the ring's records.
inline constexpr Status kNoRecord = 1003;
// Ring full and dropping the oldest records not allowed.
inline constexpr Status kRingFull = 1004;

}  // namespace kestrel::eventlog
