/*
 * Turns the value names under a machine-wide settings key into a sorted list of distinct port
 * numbers, and falls back to the built-in defaults when the key yields none.
 */
#include "vexdrv/proxy/redirect_ports.h"

#include <algorithm>

#include "settings/settings.h"
#include "vexdrv/core_settings.h"

namespace kestrel::vexdrv::proxy {

std::vector<std::uint16_t> RedirectPorts() {
  std::vector<std::uint16_t> ports;
  if (const coredriver::SettingsHandle key = OpenSettingsKey(settings::ScopeMachine, kPortListKey)) {
    char name[coredriver::kHttpPortNameSize];
    for (std::uint32_t index = 0; EnumValueName(key, index, name, sizeof name) == 0; ++index) {
      name[sizeof name - 1] = '\0';
      // A name that PortOfValueName maps to 0 is skipped, so a list holding only such names still
      // ends up with the defaults.
      if (const std::uint32_t port = coredriver::PortOfValueName(name)) ports.push_back(static_cast<std::uint16_t>(port));
    }
    CloseSettingsKey(key);
  }
  if (ports.empty())
    for (const std::uint32_t port : coredriver::kDefaultHttpPorts) ports.push_back(static_cast<std::uint16_t>(port));
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

}  // namespace kestrel::vexdrv::proxy
