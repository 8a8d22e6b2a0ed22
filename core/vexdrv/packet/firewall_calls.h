// The firewall engine's calls that the packet path makes, bound by name in
// the module "IPGATE".
#pragma once
#include "coredriver/core_handles.h"
#include "firewall/firewall_filter.h"

namespace kestrel::vexdrv::packet {

struct FirewallCalls {
  fwfilter::IsFirewallEnabledFn enabled = nullptr;
  fwfilter::DecideConnectionFn decide = nullptr;

  // True when outbound connections go to the firewall: both calls are
  // there and the firewall is on.
  bool Deciding() const { return decide && enabled && enabled() != 0; }
};

// Empty calls for a null handle or a module without the exports.
FirewallCalls BindFirewall(coredriver::ModuleHandle module);

}  // namespace kestrel::vexdrv::packet
