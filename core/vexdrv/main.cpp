// vexdrv: the core daemon. Loads the filter modules of its module folder,
// serves the control device on its root, the HTTP proxy and (with
// --packet-filter, as root) the packet path until SIGTERM or SIGINT, then
// stops them, shuts the filters down and exits 0.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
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
#include "vexdrv/filter_core.h"
#include "vexdrv/instance_lock.h"
#include "vexdrv/log_control_block_host.h"
#include "vexdrv/module_file.h"
#include "vexdrv/module_host.h"
#include "vexdrv/packet/firewall_calls.h"
#include "vexdrv/packet/packet_path.h"
#include "vexdrv/proxy/proxy_server.h"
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

  status = host.Start();
  if (status != err::kSuccess) {
    Log("cannot serve the control device on %s (error %u)", root::Dir().c_str(), status);
    return 1;
  }
  Log("%s serving %s", vexdrv::CoreVersionText(),
      device::DeviceSocketPath(driver::kDeviceName).c_str());

  vexdrv::proxy::ProxyServer proxy(core);
  if (options.proxy) {
    vexdrv::proxy::ProxyConfig config;
    config.listen.sin_addr.s_addr = options.proxy_address;
    config.listen.sin_port = htons(options.proxy_port);
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &config.listen.sin_addr, address, sizeof address);
    // The control device goes on without it: the filters and their
    // settings stay reachable while another program holds the port.
    status = proxy.Start(config);
    if (status == err::kSuccess)
      Log("HTTP proxy on %s:%u", address, proxy.port());
    else
      Log("cannot serve the HTTP proxy on %s:%u (error %u)", address, options.proxy_port, status);
  }
  background.ReportReady();

  Log("stopping on signal %d", stop_signals.Wait());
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
