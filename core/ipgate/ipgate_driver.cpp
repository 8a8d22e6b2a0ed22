/*
 * Connects the firewall engine to the core as a driver with two devices, and offers the entry
 * points that packets and programs' connections come in by. DriverEntry registers Initialise,
 * which starts the engine and then registers both devices. Packet calls are turned into connection
 * records and handed to the same Decide that serves programs, and alert answers from either device
 * lead to the one engine. Control codes reload the rules, read or reset the counters, test a
 * record, and pass on session events.
 */
#include "ipgate/ipgate_driver.h"

#include <cstring>

#include "coredriver/alert_record.h"
#include "coredriver/filter_results.h"
#include "driverchannel/control_codes.h"

namespace kestrel::ipgate {

namespace {

using namespace coredriver;

// exports is set by DriverEntry and services by Initialise; Initialise reads the first and
// Shutdown the second, both without a null check.
struct DriverState {
  const KernelExports* exports = nullptr;
  const CoreServiceTable* services = nullptr;
};

DriverState& State() {
  static DriverState state;
  return state;
}

std::uint32_t Stop(FilterRegistration) {
  Engine().Stop();
  return kStatusSuccess;
}

// Waiting callers are settled before the registration goes. Both devices share this slot, so the
// engine may be stopped twice; the second time no questions are left.
std::uint32_t Shutdown(FilterRegistration registration) {
  Engine().Stop();
  return State().services->deregister(registration);
}

// Gives AlertComplete, which takes an untyped first argument, the signature the descriptor's slot
// needs.
std::uint32_t AnswerSlot(FilterRegistration registration, std::uint32_t answer, std::uint32_t kind,
                         std::uint32_t alert_code, std::uint32_t number, void* requester, std::uint32_t length,
                         const void* data) {
  return AlertComplete(registration, answer, kind, alert_code, number, requester, length, data);
}

// Slots not set here stay zero. The descriptor has static lifetime because its address is handed
// to register_filter.
const FilterDescriptor kFirewallDescriptor = [] {
  FilterDescriptor d{};
  d.size = kFilterDescriptorSize;
  d.shutdown = Shutdown;
  d.device_control = DeviceControl;
  d.alert_answer = AnswerSlot;
  d.stop = Stop;
  return d;
}();

// Only answers: the datagram questions' sender has no codes of its own.
const FilterDescriptor kDatagramDescriptor = [] {
  // There is no stop slot: both devices share one engine, which the firewall device's slot already
  // stops.
  FilterDescriptor d{};
  d.size = kFilterDescriptorSize;
  d.shutdown = Shutdown;
  d.alert_answer = AnswerSlot;
  return d;
}();

std::uint32_t Initialise(RegistrationCookie cookie, const CoreServiceTable* services) {
  DriverState& s = State();
  // Stored before the devices are registered, since Shutdown needs it from then on.
  s.services = services;
  // The engine starts before registration, so that control codes and answers find it with its
  // rules loaded. Either link may be null; the engine checks before using them.
  Engine().Start(CoreLinks{s.exports->Get<kOrdinalReportEvent>(), services->raise_alert});
  services->register_filter(cookie, kFirewallDevice, 2, 1, 2, 0, &kFirewallDescriptor);
  services->register_filter(cookie, kDatagramDevice, 2, 1, 2, 0, &kDatagramDescriptor);
  return 0;
}

// Addresses from the packet filter are numbers in host order; records hold
// them in transmission order.
std::uint32_t Transmission(std::uint32_t host) { return HostOrder(host); }

// Builds the record of a packet: incoming, the destination is local.
fwfilter::ConnectionRecord PacketRecord(std::uint32_t protocol, std::uint32_t direction, std::uint32_t first_port,
                                        std::uint32_t destination, std::uint32_t second_port,
                                        std::uint32_t source) {
  fwfilter::ConnectionRecord r{};
  r.size = fwfilter::kConnectionRecordSize;
  // A packet does not tell its program, so the path gets the fixed name for none, its final zero
  // included.
  std::memcpy(r.path, fwfilter::kNoApplication, std::strlen(fwfilter::kNoApplication) + 1);
  r.protocol = protocol;
  // Any direction other than kFilterOutgoing is taken as incoming.
  r.direction = direction == fwfilter::kFilterOutgoing ? 1 : 2;
  const bool incoming = r.direction == 2;
  // Swapping the bytes end for end works both ways, so HostOrder also converts back: an incoming
  // packet from 0x0A000001 gets the remote address 0x0100000A.
  r.local_address = Transmission(incoming ? destination : source);
  r.remote_address = Transmission(incoming ? source : destination);
  // Unlike the addresses, the ports do not change places with the direction: the first is the
  // local one both ways.
  r.local_port = first_port & 0xFFFF;
  r.remote_port = second_port & 0xFFFF;
  return r;
}

std::uint32_t PortFilter(std::uint32_t protocol, std::uint32_t direction, std::uint32_t first_port,
                         std::uint32_t destination, std::uint32_t second_port, std::uint32_t source,
                         const std::uint32_t* caller_tag) {
  // A missing or wrong tag is blocked before the engine is asked, so it shows in no counter or
  // log.
  if (!caller_tag || *caller_tag != fwfilter::kCallerTag) return fwfilter::kFilterBlockedImplicit;
  const fwfilter::ConnectionRecord r = PacketRecord(protocol, direction, first_port, destination, second_port, source);
  // Without a callback the packet cannot wait: if a question opens, Ask counts it as blocked at
  // once, and the answer serves later packets.
  return Engine().Decide(r, Origin::kPacketFilter, 0, nullptr, nullptr);
}

bool WriteOutput(const void* bytes, std::uint32_t length, void* output, std::uint32_t output_size,
                 std::uint32_t* returned) {
  // On failure nothing is written and *returned keeps the 0 that DeviceControl put there.
  if (!output || output_size < length) return false;
  std::memcpy(output, bytes, length);
  if (returned) *returned = length;
  return true;
}

}  // namespace

// Built on the first call and shared by all entry points, so they work on the same rules,
// questions and counters.
FirewallEngine& Engine() {
  static FirewallEngine engine;
  return engine;
}

std::uint32_t DriverEntry(const KernelExports* exports) {
  // Must precede the registration, because Initialise reads it and may run before that call
  // returns.
  State().exports = exports;
  exports->Get<kOrdinalRegisterDriver>()(kFilterName, Initialise);
  return kStatusSuccess;
}

std::uint32_t DeviceControl(FilterRegistration, std::uint32_t code, const void* input, std::uint32_t input_length,
                            void* output, std::uint32_t output_size, std::uint32_t* returned) {
  if (returned) *returned = 0;
  FirewallEngine& engine = Engine();
  bool ok = false;
  switch (code) {
    case driver::kCodeFirewallReload: {
      engine.Reload();
      const std::uint32_t zero = 0;
      // The result is optional: a buffer under 4 bytes still succeeds and gets nothing, while a
      // larger size with a null buffer fails, though the reload has already happened.
      ok = output_size < sizeof(zero) || WriteOutput(&zero, sizeof(zero), output, output_size, returned);
      break;
    }
    case driver::kCodeFirewallCounters: {
      const CounterBlock block = engine.Counters();
      // All twelve counters or none: a buffer smaller than 48 bytes makes the call fail.
      ok = WriteOutput(block.data(), sizeof(block), output, output_size, returned);
      break;
    }
    case driver::kCodeFirewallResetCounters:
      engine.ResetCounters();
      ok = true;
      break;
    case driver::kCodeFirewallRuleTest: {
      fwfilter::ConnectionRecord record{};
      fwfilter::RuleTestAnswer answer{};
      // The length must match exactly; RuleTest then checks the size field inside the record as
      // well.
      if (!input || input_length != sizeof(record)) break;
      std::memcpy(&record, input, sizeof(record));
      ok = engine.RuleTest(record, &answer) && WriteOutput(&answer, sizeof(answer), output, output_size, returned);
      break;
    }
    case driver::kCodeSessionStartNotice:
      // A new session may bring its own changes to the rules.
      engine.Reload();
      ok = true;
      break;
    case driver::kCodeLogOffNotice:
      engine.LogOff();
      ok = true;
      break;
    default:
      break;
  }
  return ok ? kStatusSuccess : kStatusUnsuccessful;
}

std::uint32_t AlertComplete(void*, std::uint32_t answer, std::uint32_t kind, std::uint32_t, std::uint32_t number,
                            void*, std::uint32_t, const void*) {
  // Other kinds, such as the decision notices, carry no question and are simply acknowledged.
  if (kind != kAlertKindCustom) return kStatusSuccess;
  return Engine().Answer(number, answer) ? kStatusSuccess : kStatusUnsuccessful;
}

std::uint32_t TcpFilter(std::uint32_t direction, std::uint32_t first_port, std::uint32_t destination,
                        std::uint32_t second_port, std::uint32_t source, const std::uint32_t* caller_tag) {
  return PortFilter(6, direction, first_port, destination, second_port, source, caller_tag);
}

std::uint32_t UdpFilter(std::uint32_t direction, std::uint32_t first_port, std::uint32_t destination,
                        std::uint32_t second_port, std::uint32_t source, const std::uint32_t* caller_tag) {
  return PortFilter(17, direction, first_port, destination, second_port, source, caller_tag);
}

std::uint32_t IcmpFilter(std::uint32_t direction, std::uint32_t code, std::uint32_t destination, std::uint32_t type,
                         std::uint32_t source, const std::uint32_t* caller_tag) {
  // Repeats PortFilter's check because ICMP does not pass through it.
  if (!caller_tag || *caller_tag != fwfilter::kCallerTag) return fwfilter::kFilterBlockedImplicit;
  // Both ports start as 0; one then takes the type, while the code travels beside the record as
  // its own argument.
  fwfilter::ConnectionRecord r = PacketRecord(1, direction, 0, destination, 0, source);
  // The type sits on the local side inbound and on the remote side outbound.
  (r.direction == 2 ? r.local_port : r.remote_port) = type & 0xFF;
  return Engine().Decide(r, Origin::kPacketFilter, code & 0xFF, nullptr, nullptr);
}

std::uint32_t DecideConnection(const fwfilter::ConnectionRecord* record, fwfilter::VerdictCallback done,
                               void* context) {
  // The verdict is returned directly here and done is not called.
  if (!record) return fwfilter::kFilterBlockedImplicit;
  // Works on a copy, since the size and the path's last byte are overwritten: the caller need not
  // fill in the size, and a path without an end is cut at the array's last byte.
  fwfilter::ConnectionRecord r = *record;
  r.size = fwfilter::kConnectionRecordSize;
  r.path[sizeof(r.path) - 1] = '\0';
  return Engine().Decide(r, Origin::kProgram, 0, done, context);
}

}  // namespace kestrel::ipgate
