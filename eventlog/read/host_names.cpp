#include "read/host_names.h"

#include <algorithm>
#include <limits>

#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"

namespace kestrel::eventlog {

std::size_t HostNameOfAddress(std::span<const std::byte, 4> address, std::span<char> out) {
  if (out.size() < 2) return 0;
  // One byte stays for the terminating zero, whatever the daemon writes.
  const auto room = static_cast<std::uint32_t>(
      std::min<std::size_t>(out.size() - 1, std::numeric_limits<std::uint32_t>::max()));
  std::uint32_t returned = 0;
  if (!driver::DriverRequest(driver::kCodeHostNameOfAddress, address.data(), 4, out.data(), room, &returned)) {
    return 0;
  }
  std::size_t length = std::min<std::size_t>(returned, room);
  // A name is its bytes up to the first zero, if the daemon counted one.
  length = std::find(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length), '\0') - out.begin();
  out[length] = '\0';
  return length;
}

}  // namespace kestrel::eventlog
