/*
 * Looks up the firewall's two exports with dlsym and hands them back as typed function pointers.
 */
#include "vexdrv/packet/firewall_calls.h"

#include <dlfcn.h>

namespace kestrel::vexdrv::packet {

FirewallCalls BindFirewall(coredriver::ModuleHandle module) {
  FirewallCalls calls;
  if (!module) return calls;
  calls.enabled = reinterpret_cast<fwfilter::IsFirewallEnabledFn>(dlsym(module, fwfilter::kIsFirewallEnabledName));
  calls.decide = reinterpret_cast<fwfilter::DecideConnectionFn>(dlsym(module, fwfilter::kDecideConnectionName));
  // One missing export discards both, so a caller may test `decide` alone.
  if (!calls.enabled || !calls.decide) return {};
  return calls;
}

}  // namespace kestrel::vexdrv::packet
