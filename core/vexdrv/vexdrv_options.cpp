/*
 * Turns vexdrv's argument vector into an Options value in one pass from left to right. Each
 * argument goes first to the parser shared by the daemons, and what that one does not take is
 * matched against vexdrv's own options. The rule that joins two options is checked after the loop,
 * so their order on the command line does not matter.
 */
#include "vexdrv/vexdrv_options.h"

#include <arpa/inet.h>

#include <charconv>
#include <string_view>

namespace kestrel::vexdrv {
namespace {

// "off", or a dotted IPv4 address (or a bracketed IPv6 address) and a port
// from 1 to 65535.
bool ParseProxy(std::string_view text, Options* out) {
  if (text == "off") {
    out->proxy = false;
    return true;
  }
  // The last colon is the split, since an IPv6 address has colons of its own: "[::1]:8712" gives
  // "[::1]" and "8712".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string address(text.substr(0, colon));
  const std::string_view port = text.substr(colon + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The number must use up the whole text, so "80x" fails, and so does an empty port.
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return false;
  const bool bracketed = address.size() > 2 && address.front() == '[' && address.back() == ']';
  in_addr parsed{};
  in6_addr parsed6{};
  if (bracketed) {
    if (inet_pton(AF_INET6, address.substr(1, address.size() - 2).c_str(), &parsed6) != 1) return false;
    out->proxy_address6 = parsed6;
  } else {
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
    out->proxy_address = parsed.s_addr;
    // When --proxy is given twice, an IPv6 address from the earlier one would otherwise still take
    // precedence over this IPv4 address.
    out->proxy_address6.reset();
  }
  out->proxy = true;
  out->proxy_port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options* out, std::string* error) {
  *out = {};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const base::OptionTaken shared = base::TakeDaemonOption(argc, argv, &i, out, error);
    if (shared == base::OptionTaken::kBad) return false;
    if (shared == base::OptionTaken::kYes) continue;
    if (arg == "--proxy") {
      if (i + 1 >= argc || !ParseProxy(argv[i + 1], out)) {
        *error = "--proxy needs ADDR:PORT, [ADDR6]:PORT or off";
        return false;
      }
      ++i;
    } else if (arg == "--transparent") {
      out->transparent = true;
    } else if (arg == "--packet-filter") {
      out->packet_filter = true;
    } else if (arg == "--modules") {
      if (!base::TakeFolderValue(argc, argv, &i, &out->modules, error)) return false;
    } else {
      *error = "unknown argument: " + std::string(arg);
      return false;
    }
  }
  if (out->transparent && !out->proxy) {
    *error = "--transparent needs the proxy (not --proxy off)";
    return false;
  }
  return true;
}

}  // namespace kestrel::vexdrv
