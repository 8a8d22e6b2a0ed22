// Notice 10011: this machine's IPv4 addresses and its name, told to the core
// daemon's name service one record (0x8301220B) each, localhost last.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "alerts/alert_device.h"

namespace kestrel::vexlog {

inline constexpr std::size_t kHostNameRecordSize = 224;
inline constexpr std::size_t kHostNameOffset = 96;
inline constexpr std::size_t kHostNameLimit = 128;  // with its NUL

// One record: the address (network order in memory) at 0, zero at 4, the
// name at 96, cut to 127 bytes without splitting a UTF-8 sequence.
std::array<std::uint8_t, kHostNameRecordSize> HostNameRecord(std::uint32_t address, std::string_view name);

// The records for these addresses of a machine of this name: the i-th
// address with the name, "-i<i>" appended from i = 1 on; then 127.0.0.1 as
// "localhost".
std::vector<std::array<std::uint8_t, kHostNameRecordSize>> HostNameRecords(const std::vector<std::uint32_t>& addresses,
                                                                           std::string_view name);

// Looks this machine's name and addresses up and sends the records on `device`.
void RegisterHostAddresses(AlertDevice& device);

}  // namespace kestrel::vexlog
