// vexdrv: the core daemon. Loads the filter modules of its module folder,
// serves the control device on its root, the HTTP proxy (with
// --transparent, as root, also for redirected connections) and (with
// --packet-filter, as root) the packet path until SIGTERM or SIGINT, then
// stops them, shuts the filters down and exits 0.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/root.h"
#include "base/stop_signals.h"
#include "device/device_name.h"
#include "driverchannel/control_codes.h"
#include "vexdrv/background.h"
#include "vexdrv/connection_codes.h"
#include "vexdrv/core_device.h"
#include "vexdrv/driver_host.h"
#include "vexdrv/file_limit.h"
#include "vexdrv/filter_core.h"
#include "vexdrv/instance_lock.h"
#include "vexdrv/log_control_block_host.h"
#include "vexdrv/module_file.h"
#include "vexdrv/module_host.h"
#include "vexdrv/packet/firewall_calls.h"
#include "vexdrv/packet/packet_path.h"
#include "vexdrv/proxy/proxy_server.h"
#include "vexdrv/proxy/redirect_ports.h"
#include "vexdrv/proxy/redirect_rules.h"
#include "vexdrv/vexdrv_options.h"

namespace {

using namespace kestrel;

__attribute__((format(printf, 1, 2))) void Log(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fprintf(stderr, "vexdrv: ");
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

int Serve(const vexdrv::Options& options, vexdrv::Background& background) {
  vexdrv::InstanceLock lock;
  const std::filesystem::path lock_file = root::RunDir() / "vexdrv.pid";
  err::Status status = lock.Acquire(lock_file);
  if (status == err::kAlreadyExists) {
    Log("another vexdrv already serves %s", root::Dir().c_str());
    return 1;
  }
  if (status != err::kSuccess) {
    Log("cannot take %s (error %u)", lock_file.c_str(), status);
    return 1;
  }

  const base::StopSignals stop_signals;  // before any thread starts

  // Before the modules, whose start may already report events.
  vexdrv::LogControlBlockHost log_block;
  status = log_block.Start();
  if (status != err::kSuccess) {
    Log("cannot make the log control block on %s (error %u)", root::Dir().c_str(), status);
    return 1;
  }

  vexdrv::DriverHost host;
  vexdrv::FilterCore core(host.router());
  vexdrv::ConnectionTable connections;
  const vexdrv::ConnectionCodes connection_codes(connections);
  vexdrv::ModuleHost modules(core);

  // Before the modules: the packet filter asks at its start whether the IP
  // hook is there.
  vexdrv::packet::PacketPath packets;
  if (options.packet_filter) {
    status = packets.Start();
    if (status != err::kSuccess) {
      Log("cannot start the packet filter on queue %u (error %u)", vexdrv::packet::kDefaultQueue, status);
      return 1;
    }
    Log("packet filter on queue %u", vexdrv::packet::kDefaultQueue);
  }
  const std::filesystem::path folder = options.modules.empty() ? vexdrv::DefaultModuleFolder() : options.modules;
  std::vector<std::pair<std::string, err::Status>> failed;
  modules.LoadAll(folder, &failed);
  for (const auto& [name, why] : failed) Log("module %s not loaded (error %u)", name.c_str(), why);
  for (const auto& name : modules.ModuleNames()) Log("module %s loaded", name.c_str());
  vexdrv::SetFiltersPresent(static_cast<std::uint32_t>(core.Registrations().size()));
  coredriver::ModuleHandle firewall = nullptr;
  if (packets.running()) {
    firewall = core.ObtainModule(fwfilter::kModuleName);
    packets.UseFirewall(vexdrv::packet::BindFirewall(firewall));
    if (!firewall) Log("no firewall engine: outbound connections pass");
  }

  // Before the device answers: whoever waits for it finds the proxy (and
  // its redirect) in place.
  vexdrv::proxy::ProxyServer proxy(core);
  vexdrv::proxy::RedirectRulesGuard redirect;  // goes before the proxy
  if (options.proxy) {
    vexdrv::proxy::ProxyConfig config;
    config.listen.sin_addr.s_addr = options.proxy_address;
    config.listen.sin_port = htons(options.proxy_port);
    char address[INET6_ADDRSTRLEN + 2] = "";
    inet_ntop(AF_INET, &config.listen.sin_addr, address, sizeof address);
    if (options.proxy_address6) {
      sockaddr_in6 listen{};
      listen.sin6_addr = *options.proxy_address6;
      listen.sin6_port = htons(options.proxy_port);
      config.listen_ipv6 = listen;
      address[0] = '[';
      inet_ntop(AF_INET6, &listen.sin6_addr, address + 1, INET6_ADDRSTRLEN);
      std::strcat(address, "]");
    }
    if (options.transparent) {
      sockaddr_in transparent{};
      transparent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // any free port
      config.transparent_listen = transparent;
      sockaddr_in6 transparent_ipv6{};
      transparent_ipv6.sin6_addr = in6addr_loopback;
      config.transparent_listen_ipv6 = transparent_ipv6;
      config.upstream_mark = vexdrv::proxy::kUpstreamMark;
    }
    // The control device goes on without it: the filters and their
    // settings stay reachable while another program holds the port.
    status = proxy.Start(config);
    if (status == err::kSuccess)
      Log("HTTP proxy on %s:%u", address, proxy.port());
    else
      Log("cannot serve the HTTP proxy on %s:%u (error %u)", address, options.proxy_port, status);
    if (options.transparent && status == err::kSuccess) {
      redirect.Arm();
      vexdrv::proxy::RedirectRules rules;
      rules.ports = vexdrv::proxy::RedirectPorts();
      rules.to_port = proxy.transparent_port();
      rules.to_port_ipv6 = proxy.transparent_port_ipv6();
      rules.own_ports = {proxy.port(), proxy.transparent_port()};
      if (rules.to_port_ipv6 != 0) rules.own_ports.push_back(rules.to_port_ipv6);
      rules.mark = vexdrv::proxy::kUpstreamMark;
      vexdrv::proxy::RuleTool tool = vexdrv::proxy::RuleTool::kNft;
      status = vexdrv::proxy::InstallRedirectRules(rules, &tool);
      if (status == err::kSuccess)
        Log("transparent proxy on 127.0.0.1:%u and [::1]:%u (0: no IPv6), redirected by %s",
            proxy.transparent_port(), proxy.transparent_port_ipv6(),
            tool == vexdrv::proxy::RuleTool::kNft ? "nftables" : "iptables");
    }
    if (options.transparent && status != err::kSuccess) {
      Log("cannot intercept web connections transparently (error %u)", status);
      redirect.Arm();  // what a crashed run may have left goes too
      return 1;
    }
  }
  status = host.Start();
  if (status != err::kSuccess) {
    Log("cannot serve the control device on %s (error %u)", root::Dir().c_str(), status);
    return 1;
  }
  Log("%s serving %s", vexdrv::CoreVersionText(),
      device::DeviceSocketPath(driver::kDeviceName).c_str());

  background.ReportReady();

  Log("stopping on signal %d", stop_signals.Wait());
  // New connections go their own way before the proxy stops taking them.
  redirect.Remove();
  // No request may be inside a module while it is unloaded.
  proxy.Stop();
  host.Stop();
  packets.Stop();
  if (firewall) core.ReleaseModule(firewall);
  modules.UnloadAll();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vexdrv::Options options;
  std::string error;
  if (!vexdrv::ParseOptions(argc, argv, &options, &error)) {
    Log("%s", error.c_str());
    std::fprintf(stderr, "%s\n", vexdrv::kUsage);
    return 2;
  }
  if (options.help) {
    std::printf("%s\n", vexdrv::kUsage);
    return 0;
  }
  if (options.packet_filter && geteuid() != 0) {
    Log("--packet-filter needs root: it puts iptables rules in place and reads their packet queue");
    return 1;
  }
  if (options.transparent && geteuid() != 0) {
    Log("--transparent needs root: it puts redirect rules in place and marks the proxy's own connections");
    return 1;
  }
  // Each proxied connection holds two descriptors; the soft limit is often
  // far below what the account may have.
  vexdrv::RaiseFileLimit();
  if (!options.root.empty()) root::SetRoot(options.root);
  if (!root::Ensure()) {
    Log("cannot create the Kestrel root %s", root::Dir().c_str());
    return 1;
  }
  vexdrv::Background background;
  if (!options.foreground && !background.Detach(root::Dir() / "vexdrv.log")) {
    Log("cannot go to the background");
    return 1;
  }
  return Serve(options, background);
}
