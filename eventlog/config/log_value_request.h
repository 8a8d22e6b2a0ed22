// The request with which a process that may not write the machine hive asks
// the core daemon, which owns it, to write a number of a log key for it
// (control code driver::kCodeSetLogValue). The daemon accepts only what the
// log settings exports themselves write: LogTypes or FileSize of an existing
// log key, as a 4-byte number. Its answer is the 4-byte registry status of the
// write; a request it refuses fails.
#pragma once
#include <cstddef>
#include <cstdint>

#include "config/log_tree.h"

namespace kestrel::eventlog {

inline constexpr std::uint32_t kLogValueNameField = 16;

struct LogValueRequest {
  char log_name[kMaxLogKeyName + 1];    // zero-terminated, a plain key name
  char value_name[kLogValueNameField];  // zero-terminated
  std::uint32_t type;                   // registry value type
  std::uint32_t length;                 // bytes of data in use
  std::uint8_t data[4];
};
static_assert(offsetof(LogValueRequest, type) == 276);
static_assert(sizeof(LogValueRequest) == 288);

}  // namespace kestrel::eventlog
