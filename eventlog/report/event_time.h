// The clock of the time stamps that cross to user mode: FILETIME, UTC.
#pragma once
#include <chrono>
#include <cstdint>

namespace kestrel::eventlog {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr std::uint64_t kFileTimeOfUnixEpoch = 116444736000000000ULL;

inline std::uint64_t FileTimeNow() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return kFileTimeOfUnixEpoch +
         static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100);
}

}  // namespace kestrel::eventlog
