// The control codes of the host-name table (host_name_table.h):
//   0x8301220B  input of kLearnRecordSize bytes: IPv4 address at byte 0,
//               name at byte kLearnNameOffset, zero-terminated within its
//               kLearnNameSize bytes; fails for a shorter input, a name
//               without its zero, or a name the table does not learn
//   0x85052007  input 4 bytes, an IPv4 address in network order; output the
//               name with its zero, count = those bytes; count 0 when the
//               address has no name; fails when the name does not fit
//   0x8505200B  input a name, read up to its zero or the input's end; output
//               at most kMaxAddresses addresses of 4 bytes, as many as fit;
//               count = the number of addresses (not bytes), 0 when unknown
//   0x8505200F  notice; nothing to do
#pragma once
#include <cstddef>
#include <cstdint>

#include "vexdrv/host_name_table.h"

namespace kestrel::vexdrv {

inline constexpr std::uint32_t kLearnRecordSize = 224;
inline constexpr std::uint32_t kLearnNameOffset = 96;
inline constexpr std::uint32_t kLearnNameSize = kLearnRecordSize - kLearnNameOffset;
inline constexpr std::size_t kMaxAddresses = 24;

// 0x8301220B.
bool LearnHostNameCode(HostNameTable& table, const void* input, std::uint32_t input_length);

// The codes of device type 0x8505, a device handler's arguments.
bool HostNameDeviceControl(const HostNameTable& table, std::uint32_t code, const void* input,
                           std::uint32_t input_length, void* output, std::uint32_t output_size,
                           std::uint32_t* returned);

}  // namespace kestrel::vexdrv
