// The command line of vexdrv: vexdrv [--root DIR] [--modules DIR] [--foreground]
//   [--proxy ADDR:PORT | --proxy [ADDR6]:PORT | --proxy off] [--transparent] [--packet-filter]
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/daemon_options.h"

namespace kestrel::vexdrv {

struct Options : base::DaemonOptions {
  std::filesystem::path modules;  // empty: the lib/ folder beside the program's folder
  bool proxy = true;              // serve the HTTP proxy ("--proxy off": not)
  std::uint32_t proxy_address = 0x0100007F;  // IPv4 in network order in memory: 127.0.0.1
  std::optional<in6_addr> proxy_address6;  // "--proxy [ADDR6]:PORT": listens there instead
  std::uint16_t proxy_port = 8712;
  bool transparent = false;    // redirect outgoing web connections into the proxy (root only)
  bool packet_filter = false;  // the packet path through NFQUEUE (root only)
};

inline constexpr const char* kUsage = "usage: vexdrv [--root DIR] [--modules DIR] [--foreground] [--proxy ADDR:PORT | --proxy [ADDR6]:PORT | --proxy off] [--transparent] [--packet-filter]";

// False with a one-line reason for an unknown option or a missing or bad value.
bool ParseOptions(int argc, const char* const* argv, Options* out, std::string* error);

}  // namespace kestrel::vexdrv
