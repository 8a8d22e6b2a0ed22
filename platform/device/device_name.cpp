/*
 * Turns a device name into a socket path by checking the prefix, the length and each character,
 * and returns an empty path at the first mismatch.
 */
#include "device/device_name.h"

#include <string>

#include "base/root.h"

namespace kestrel::device {

std::filesystem::path DeviceSocketPath(std::string_view device_name) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  if (!device_name.starts_with(kPrefix)) return {};
  std::string_view name = device_name.substr(kPrefix.size());
  if (name.empty() || name.size() > 64) return {};
  std::string file;
  for (char ch : name) {
    const bool lower = ch >= 'a' && ch <= 'z', upper = ch >= 'A' && ch <= 'Z', digit = ch >= '0' && ch <= '9';
    if (!lower && !upper && !digit && ch != '_') return {};
    // Names differing only in case share a socket: Vexdrv and VEXDRV both give vexdrv.sock.
    file += upper ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  return root::RunDir() / (file + ".sock");
}

}  // namespace kestrel::device
