// The destination ports that transparent mode redirects into the proxy: the
// HTTP filter's port list ("HTTPConfig\PortList", one value per port, named
// by its number), or the filter's default ports while the list is missing or
// empty.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrel::vexdrv::proxy {

inline constexpr const char* kPortListKey = "HTTPConfig\\PortList";
inline constexpr std::uint16_t kDefaultHttpPorts[] = {80, 81, 82, 83, 1080, 8080, 8088, 11523};

// The port a value name stands for, read as the filter reads it: digits from
// the last character backwards, a non-digit counting 0 in its place ("80a"
// is 800); 0 for none or one beyond 65535.
std::uint16_t PortOfValueName(std::string_view name);

// Sorted, without repeats.
std::vector<std::uint16_t> RedirectPorts();

}  // namespace kestrel::vexdrv::proxy
