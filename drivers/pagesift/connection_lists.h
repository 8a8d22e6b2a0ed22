// The port list and the application list of "HTTPConfig", and the choice of
// the connections to filter that rests on them.
#pragma once
#include <cstdint>

#include "coredriver/http_port_list.h"

namespace kestrel::pagesift {

inline constexpr const char* kPortListKey = coredriver::kHttpPortListKey;
inline constexpr const char* kAppListKey = "HTTPConfig\\AppList";

// Rereads the port list; the new list replaces the old one under the port
// lock. A missing or empty key means no port list (the default ports apply).
void LoadPorts();

// Reads the application list (at start only); with no entry the list holds
// the built-in browser names.
void LoadApps();

// Frees both lists.
void FreeLists();

// A connection is filtered when its remote port is in the port list (or the
// default ports without one), or when its program is in the application list
// and the port belongs to no other well-known service.
bool ConnectionChosen(std::uint32_t remote_port, const char* image_name);

}  // namespace kestrel::pagesift
