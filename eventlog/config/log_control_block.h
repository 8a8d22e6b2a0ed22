// The core daemon's shared log control block and the recording settings of the
// 16 logs in it. Both layouts are shared between processes and stay byte-exact.
//
// LogControlBlock (1424 bytes):
//    0  4  event thread handle (unused on this platform)
//    4  4  attach count: processes that have the event library loaded and bound
//    8  4  offset of the EventQueue from the start of the block
//   12  4  a value owned by the daemon; kConfigAreaMark after a reload
//   16  16 x 88  one LogConfig per log id
//
// LogConfig (88 bytes):
//    0  4  logging enabled (non-zero: on)
//    4  4  log id
//    8  4  file size in bytes
//   12  4  users: processes that have this log's file open
//   16  4  log types: bit t set = events of type t are recorded
//   20  4  view types: bit t set = events of type t are shown
//   24 32  log events: bit s (byte s / 8, bit s % 8) = events of source s are recorded
//   56 32  view events: the same bitmap for showing
#pragma once
#include <cstddef>
#include <cstdint>

namespace kestrel::eventlog {

inline constexpr std::size_t kLogCount = 16;
inline constexpr std::size_t kSourceBitmapBytes = 32;

struct LogConfig {
  std::uint32_t enabled;
  std::uint32_t log_id;
  std::uint32_t file_size;
  std::uint32_t users;
  std::uint32_t log_types;
  std::uint32_t view_types;
  std::uint8_t log_events[kSourceBitmapBytes];
  std::uint8_t view_events[kSourceBitmapBytes];
};
static_assert(sizeof(LogConfig) == 88);
static_assert(offsetof(LogConfig, enabled) == 0);
static_assert(offsetof(LogConfig, log_id) == 4);
static_assert(offsetof(LogConfig, file_size) == 8);
static_assert(offsetof(LogConfig, users) == 12);
static_assert(offsetof(LogConfig, log_types) == 16);
static_assert(offsetof(LogConfig, view_types) == 20);
static_assert(offsetof(LogConfig, log_events) == 24);
static_assert(offsetof(LogConfig, view_events) == 56);

struct LogControlBlock {
  std::uint32_t event_thread;
  std::uint32_t attach_count;
  std::uint32_t queue_offset;
  std::uint32_t daemon_value;
  LogConfig logs[kLogCount];
};
static_assert(sizeof(LogControlBlock) == 1424);
static_assert(offsetof(LogControlBlock, event_thread) == 0);
static_assert(offsetof(LogControlBlock, attach_count) == 4);
static_assert(offsetof(LogControlBlock, queue_offset) == 8);
static_assert(offsetof(LogControlBlock, daemon_value) == 12);
static_assert(offsetof(LogControlBlock, logs) == 16);

// Written into daemon_value whenever the library rebuilds the configuration area.
inline constexpr std::uint32_t kConfigAreaMark = 16384;

// Event file sizes: a multiple of 4 in this range; a configured size outside
// it is replaced by kFallbackFileSize.
inline constexpr std::uint32_t kMinFileSize = 32768;
inline constexpr std::uint32_t kMaxFileSize = 2097152;
inline constexpr std::uint32_t kFallbackFileSize = 65536;

// The size rounded up to a multiple of 4, without wrapping past 32 bits.
constexpr std::uint64_t RoundFileSize(std::uint32_t size) { return (std::uint64_t{size} + 3) & ~std::uint64_t{3}; }

constexpr bool IsValidFileSize(std::uint64_t size) {
  return size % 4 == 0 && size >= kMinFileSize && size <= kMaxFileSize;
}

}  // namespace kestrel::eventlog
