// The destination ports that transparent mode redirects into the proxy: the
// HTTP filter's port list ("HTTPConfig\PortList", one value per port, named
// by its number), or the filter's default ports while the list is missing or
// empty.
#pragma once
#include <cstdint>
#include <vector>

#include "coredriver/http_port_list.h"

namespace kestrel::vexdrv::proxy {

inline constexpr const char* kPortListKey = coredriver::kHttpPortListKey;

// Sorted, without repeats.
std::vector<std::uint16_t> RedirectPorts();

}  // namespace kestrel::vexdrv::proxy
