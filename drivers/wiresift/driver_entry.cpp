/*
 * Brings the packet filter up in two stages. DriverEntry resets the shared state and registers
 * Initialise with the core; Initialise then reads the switches, registers the filter, binds the
 * firewall engine's functions and starts the setup thread. Each stage uses what the one before it
 * stored in the driver state, so the order matters.
 */
#include "wiresift/driver_entry.h"

#include "coredriver/filter_results.h"
#include "wiresift/driver_state.h"
#include "wiresift/filter_events.h"
#include "wiresift/filter_slots.h"
#include "wiresift/setup_thread.h"

namespace kestrel::wiresift {

namespace {

using namespace coredriver;

constexpr int kScopeMachine = 2;
constexpr std::uint32_t kRecordTag = 0x74655357;  // "WSet"

std::uint32_t ReadSwitch(const char* key, const char* name, std::uint32_t default_value) {
  return Driver().exports->Get<kOrdinalReadNumber>()(kScopeMachine, key, name, default_value);
}

// A module may stay mapped between loads: each load starts afresh.
void ResetState() {
  // The exports pointer is left alone: DriverEntry has already set it for this load.
  DriverState& d = Driver();
  d.services = nullptr;
  d.registration = nullptr;
  d.gate_module = nullptr;
  d.gate = {};
  d.bytes_sent = 0;
  d.bytes_received = 0;
  d.interception = kInterceptIdle;
  d.hook_in_use = false;
  d.stop = false;
  d.stop_event.Clear();
  d.binding_send_classified = false;
  d.classifier.classified = 0;
}

std::uint32_t Initialise(RegistrationCookie cookie, const CoreServiceTable* services) {
  DriverState& d = Driver();
  // Switched off, the module registers no filter and starts no thread, yet reports 0 as on
  // success.
  if (ReadSwitch("Filters", kFilterName, 1) == 0) return 0;
  ClassifierContext& c = d.classifier;
  c.icmp_filter_enabled = ReadSwitch("FirewallState", "IcmpFilterEnabled", 0) != 0;
  c.block_igmp = ReadSwitch("FirewallState", "BlockIGMP", 0) != 0;
  c.block_fragments = ReadSwitch("FirewallState", "BlockIPFragments", 0) != 0;
  c.port_watched = d.exports->Get<kOrdinalPortWatched>();
  c.events = ClassifierEvents{ReportFragmentBlocked, ReportIgmpBlocked};
  d.services = services;
  d.registration = services->register_filter(cookie, kPacketDeviceType, 4, 0, 0, 0, &kFilterDescriptor);
  // Unregistered, nothing would ever stop the setup thread.
  if (!d.registration) return 0;

  if (const auto obtain = d.exports->Get<kOrdinalObtainModule>()) d.gate_module = obtain(fwfilter::kModuleName);
  d.gate = BindGate(d.gate_module);
  // A getter may be null; the classifier then passes the packet.
  c.get_tcp_filter = d.gate.tcp_filter;
  c.get_udp_filter = d.gate.udp_filter;
  c.get_icmp_filter = d.gate.icmp_filter;
  if (d.gate.init_list) d.gate.init_list();
  if (d.gate.set_sh_sys) d.gate.set_sh_sys();
  // Last, so that the thread finds the gate and the classifier filled in.
  StartSetupThread();
  return 0;
}

}  // namespace

std::uint32_t DriverEntry(const KernelExports* exports) {
  DriverState& d = Driver();
  d.exports = exports;
  ResetState();
  d.binding_records.emplace(sizeof(BindingRecord), kRecordTag, kBindingRecordDepth);
  // The exports and the record pool are set beforehand, as Initialise depends on the exports once
  // the core calls it.
  exports->Get<kOrdinalRegisterDriver>()(kFilterName, Initialise);
  return kStatusSuccess;
}

}  // namespace kestrel::wiresift
