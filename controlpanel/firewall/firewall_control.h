// Requests to the firewall through the core daemon's control device.
#pragma once

namespace kestrel::firewall {

// Tells the firewall to reread the rule tree (no input, a 4-byte answer that
// is not read). False when the request fails or the daemon is absent.
bool ReloadFirewallRules();

// Sets FirewallState\IcmpFilterEnabled (machine scope), then tells the packet
// filter to filter ICMP. The request's result is not reported: the setting
// alone takes effect when the daemon next starts.
void EnableIcmpFiltering();

}  // namespace kestrel::firewall
