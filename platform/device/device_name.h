// Device names as callers write them ("\\.\Vexdrv") and the Unix socket that
// stands for each: <run dir>/<name in lower case>.sock.
#pragma once
#include <filesystem>
#include <string_view>

namespace kestrel::device {

// The socket of a device name of the form "\\.\NAME", NAME being 1 to 64
// letters, digits or '_'; an empty path for anything else, so that no name
// can reach outside the run folder.
std::filesystem::path DeviceSocketPath(std::string_view device_name);

}  // namespace kestrel::device
