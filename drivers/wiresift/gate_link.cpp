/*
 * Looks up the firewall engine's functions by name in a loaded module; a name that is not found
 * leaves its entry null.
 */
#include "wiresift/gate_link.h"

#include <dlfcn.h>

namespace kestrel::wiresift {

namespace {
template <class Fn>
Fn Bind(void* module, const char* name) {
  return reinterpret_cast<Fn>(dlsym(module, name));
}
}  // namespace

GateLink BindGate(coredriver::ModuleHandle module) {
  // A null handle must not reach dlsym, which in glibc takes it as RTLD_DEFAULT and would search
  // the whole program.
  if (!module) return {};
  using namespace fwfilter;
  GateLink g;
  g.is_up = Bind<IsVexUpFn>(module, kIsVexUpName);
  g.firewall_enabled = Bind<IsFirewallEnabledFn>(module, kIsFirewallEnabledName);
  g.tcp_filter = Bind<GetFilterFn>(module, kGetTcpFilterName);
  g.udp_filter = Bind<GetFilterFn>(module, kGetUdpFilterName);
  g.icmp_filter = Bind<GetFilterFn>(module, kGetIcmpFilterName);
  g.init_list = Bind<NdisListFn>(module, kInitListName);
  g.set_sh_sys = Bind<NdisListFn>(module, kSetShSysName);
  g.unset_sh_sys = Bind<NdisListFn>(module, kUnSetShSysName);
  g.alert_complete = Bind<AlertCompleteFn>(module, kAlertCompleteName);
  return g;
}

}  // namespace kestrel::wiresift
