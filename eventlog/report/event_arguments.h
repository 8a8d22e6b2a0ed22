// The argument data of an event: pairs of type and value ended by type 0,
// each type byte followed by its payload (little-endian), as an EventRecord
// carries them. Both the core daemon's kernel export and the user-mode
// reporting calls encode their variable arguments with this.
#pragma once
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrel::eventlog {

// Results of the reporting calls besides 0.
inline constexpr std::int32_t kEventRejected = -1;   // log id, event type or message id out of range
inline constexpr std::int32_t kEventBadType = 2;     // an argument type that does not exist
inline constexpr std::int32_t kEventTooLong = 901;   // the argument data would reach 512 bytes

// Argument data of a record stays below this many bytes.
inline constexpr std::size_t kEventDataLimit = 512;

// The argument data of one record, encoded where the caller keeps it (on
// its stack: reporting allocates nothing).
struct EncodedArguments {
  std::array<std::byte, kEventDataLimit> bytes;
  std::size_t size = 0;
  std::span<const std::byte> data() const { return {bytes.data(), size}; }
};

// Reads tagged values from args until type 0 and encodes them, the final
// type 0 included, into *out. 0 when the whole list was encoded, else
// kEventBadType or kEventTooLong (then *out is incomplete).
std::int32_t EncodeEventArguments(std::va_list args, EncodedArguments* out);

// Encodes one tagged value (its type read from args first) into a buffer of
// `size` bytes; a value other than type 0 is written only when one byte
// stays free behind it for the final type 0. The bytes written, 0 when the
// value does not fit or its type does not exist.
std::uint32_t PutEventValue(void* buffer, std::uint32_t size, std::va_list args);

// Encodes a whole list, type 0 included, into the buffer: the bytes written,
// or 0 with a single type 0 left at the buffer's start (when size > 0).
std::uint32_t PutEventValues(void* buffer, std::uint32_t size, std::va_list args);

}  // namespace kestrel::eventlog
