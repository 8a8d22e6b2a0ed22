// Rebuilds the configuration area of a LogControlBlock from the Logs tree.
#pragma once
#include "base/win32_errors.h"
#include "config/log_control_block.h"

namespace kestrel::eventlog {

// Zeroes the 16 LogConfig records and the value in front of them, writes
// kConfigAreaMark into that value, then fills the record of each log key's
// LogID: enabled flag, file size (rounded up to a multiple of 4, and
// kFallbackFileSize when outside the allowed range), type masks and the source
// bitmaps; users counts stay 0. Log keys without a LogID of at most 15 and
// sources without a SourceID below 256 are passed over; missing numbers leave 0.
// 0, or the error of opening the Logs key (every log is then disabled).
err::Status ReloadLogConfiguration(LogControlBlock& block);

}  // namespace kestrel::eventlog
