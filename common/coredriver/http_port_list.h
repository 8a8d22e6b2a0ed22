// The HTTP filter's port list, which the filter and the core's transparent
// mode both read: one value per port under "HTTPConfig\PortList", named by
// its number, and the default ports while the list is missing or empty.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrel::coredriver {

inline constexpr const char* kHttpPortListKey = "HTTPConfig\\PortList";
inline constexpr std::uint32_t kDefaultHttpPorts[] = {80, 81, 82, 83, 1080, 8080, 8088, 11523};
inline constexpr std::uint32_t kHttpPortNameSize = 16;  // value name buffer, zero included

// The port a value name stands for: digits read from the last character
// backwards, a non-digit counting 0 but keeping its place ("80a" is 800);
// 0 for none or one beyond 65535.
constexpr std::uint32_t PortOfValueName(std::string_view name) {
  if (name.size() >= 20) return 0;  // more digits than the sum below holds
  std::uint64_t value = 0;
  std::uint64_t place = 1;
  for (std::size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c >= '0' && c <= '9') value += static_cast<std::uint64_t>(c - '0') * place;
    place *= 10;
  }
  return value > 65535 ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace kestrel::coredriver
