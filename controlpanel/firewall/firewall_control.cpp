/*
 * Sends requests without input to the driver and reports only whether they succeeded, since
 * SendWithWordAnswer drops the 4-byte answer.
 */
#include "firewall/firewall_control.h"

#include <cstdint>

#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "settings/settings.h"

namespace kestrel::firewall {
namespace {

bool SendWithWordAnswer(std::uint32_t code) {
  std::uint32_t answer = 0;
  return driver::DriverRequest(code, nullptr, 0, &answer, sizeof answer, nullptr);
}

}  // namespace

bool ReloadFirewallRules() { return SendWithWordAnswer(driver::kCodeFirewallReload); }

void EnableIcmpFiltering() {
  // Written before the request, so a failed request does not keep the setting from being stored.
  settings::SettingsWriteBool(settings::ScopeMachine, "FirewallState", "IcmpFilterEnabled", 1);
  SendWithWordAnswer(driver::kCodePacketIcmpFilterOn);
}

}  // namespace kestrel::firewall
