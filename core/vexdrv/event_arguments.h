// The argument data of a kernel event, encoded from the variable arguments
// of kernel export 4: pairs of type and value ended by type 0, each type byte
// followed by its payload (little-endian), as an EventRecord carries them.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel::vexdrv {

// Results of export 4 besides 0.
inline constexpr std::int32_t kEventRejected = -1;   // log id, event type or message id out of range
inline constexpr std::int32_t kEventBadType = 2;     // an argument type that does not exist
inline constexpr std::int32_t kEventTooLong = 901;   // the argument data would reach 512 bytes

// Argument data stays below this many bytes.
inline constexpr std::size_t kEventDataLimit = 512;

// Reads tagged values from args until type 0 and appends their encoding,
// the final type 0 included, to *out. 0 when the whole list was encoded,
// else kEventBadType or kEventTooLong (then *out is incomplete).
std::int32_t EncodeEventArguments(std::va_list args, std::vector<std::byte>* out);

}  // namespace kestrel::vexdrv
