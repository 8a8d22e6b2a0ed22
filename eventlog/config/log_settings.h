// The exports that read and change a log's type mask and file size, named by
// the log's key (e.g. "System"). They take the process's LogControlBlock, or
// null when it has none; the library's exported entry points pass their own.
#pragma once
#include <cstdint>

#include "base/win32_errors.h"
#include "config/log_control_block.h"

namespace kestrel::eventlog {

// EventGetLogSize's result for a FileSize that is not a number.
inline constexpr err::Status kSizeNotNumber = 0xFFFFFFFF;

// The machine hive belongs to the core daemon's account. When this process may
// not write it, the two setters ask the daemon to write the value for them
// (config/log_value_request.h); administrators who own the hive write directly.

// Every failure of these four is kInvalidParameter (87), among them a log key
// that cannot be opened and a LogID that is missing, not a number or above 15,
// except where a function says otherwise.

// Reads LogTypes; when the block is present and its LogConfig of that log id
// differs, the registry's mask is copied into it.
err::Status EventGetLogTypes(LogControlBlock* block, const char* log_name, std::uint32_t* mask);

// Writes LogTypes and copies the mask into the block's LogConfig, so that it
// takes effect at once.
err::Status EventSetLogTypes(LogControlBlock* block, const char* log_name, std::uint32_t mask);

// Reads FileSize: 0, the registry's error, or kSizeNotNumber.
err::Status EventGetLogSize(const char* log_name, std::uint32_t* size);

// Rounds the size up to a multiple of 4 and writes it as FileSize: 0 or the
// registry's error; 87 when the result lies outside kMinFileSize..kMaxFileSize.
// The file takes the size when a first user next opens it.
err::Status EventSetLogSize(const char* log_name, std::uint32_t size);

// Writes a number into the log key of a log with a good LogID, in this
// process, and when block is not null copies it into that log's log-types
// mask. kInvalidParameter when the key is missing or its LogID bad,
// kAccessDenied when this process may not write the hive, else the registry's
// result. The daemon writes its clients' values with it too.
err::Status WriteLogNumber(LogControlBlock* block, const char* log_name, const char* value_name,
                           std::uint32_t value);

}  // namespace kestrel::eventlog
