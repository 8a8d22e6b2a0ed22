// Host names that the core daemon knows for IPv4 addresses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrel::eventlog {

// Asks the daemon for the name of the address (its 4 bytes in network order)
// and writes it NUL-terminated into `out`. The length of the name, or 0 when
// the daemon is not there, knows no name, or `out` has no room.
std::size_t HostNameOfAddress(std::span<const std::byte, 4> address, std::span<char> out);

}  // namespace kestrel::eventlog
