// The firewall engine's exports, bound by name from the module handle that
// the core's ordinal 16 hands out for "IPGATE". Every entry may be null (no
// engine, or an engine without that export); callers treat null as "no".
#pragma once
#include "coredriver/core_handles.h"
#include "firewall/firewall_filter.h"

namespace kestrel::wiresift {

struct GateLink {
  fwfilter::IsVexUpFn is_up = nullptr;
  fwfilter::IsFirewallEnabledFn firewall_enabled = nullptr;
  fwfilter::GetFilterFn tcp_filter = nullptr;
  fwfilter::GetFilterFn udp_filter = nullptr;
  fwfilter::GetFilterFn icmp_filter = nullptr;
  fwfilter::NdisListFn init_list = nullptr;
  fwfilter::NdisListFn set_sh_sys = nullptr;
  fwfilter::NdisListFn unset_sh_sys = nullptr;
  fwfilter::AlertCompleteFn alert_complete = nullptr;
};

// All null for a null handle.
GateLink BindGate(coredriver::ModuleHandle module);

}  // namespace kestrel::wiresift
