#include "vexdrv/proxy/redirect_ports.h"

#include <algorithm>
#include <iterator>

#include "settings/settings.h"
#include "vexdrv/core_settings.h"

namespace kestrel::vexdrv::proxy {
namespace {

constexpr std::uint32_t kPortNameSize = 16;

}  // namespace

std::uint16_t PortOfValueName(std::string_view name) {
  // Value names are shorter than 20 characters: no overflow.
  if (name.size() >= 20) return 0;
  std::uint64_t value = 0;
  std::uint64_t place = 1;
  for (std::size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c >= '0' && c <= '9') value += static_cast<std::uint64_t>(c - '0') * place;
    place *= 10;
  }
  return value > 65535 ? 0 : static_cast<std::uint16_t>(value);
}

std::vector<std::uint16_t> RedirectPorts() {
  std::vector<std::uint16_t> ports;
  if (const coredriver::SettingsHandle key = OpenSettingsKey(settings::ScopeMachine, kPortListKey)) {
    char name[kPortNameSize];
    for (std::uint32_t index = 0; EnumValueName(key, index, name, sizeof name) == 0; ++index) {
      name[sizeof name - 1] = '\0';
      if (const std::uint16_t port = PortOfValueName(name)) ports.push_back(port);
    }
    CloseSettingsKey(key);
  }
  if (ports.empty()) ports.assign(std::begin(kDefaultHttpPorts), std::end(kDefaultHttpPorts));
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

}  // namespace kestrel::vexdrv::proxy
