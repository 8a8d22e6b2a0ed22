// The daemon writes a number of a log key for a client that cannot write the
// machine hive, which belongs to the daemon's account (control code
// driver::kCodeSetLogValue, request in config/log_value_request.h). Any
// client of the device may set a log's LogTypes and FileSize, as the log
// keys allow every account to set values, and nothing else: the request must
// name an existing log key by one plain name (not empty, no backslash, not
// "..") and one of those two values as a 4-byte number, a FileSize within
// the bounds the library itself keeps. A LogTypes written goes into the
// shared LogControlBlock's mask at once.
#pragma once
#include <cstdint>

#include "config/log_value_request.h"

namespace kestrel::vexdrv {

// Whether the daemon writes what the request asks.
bool IsAcceptedLogValueRequest(const eventlog::LogValueRequest& request);

// The device control: false for a request refused (wrong input size, not
// accepted, no such log key or one with a bad LogID) or an output of fewer
// than 4 bytes; else the registry's status of the write, 4 bytes.
bool SetLogValueControl(const void* input, std::uint32_t input_length, void* output, std::uint32_t output_size,
                        std::uint32_t* returned);

}  // namespace kestrel::vexdrv
