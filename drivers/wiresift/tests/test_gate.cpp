// The stand-in firewall engine module (see test_gate.h).
#include "wiresift/tests/test_gate.h"

#include "firewall/firewall_filter.h"

namespace {

using kestrel::wiresift::test::GateCall;
using kestrel::wiresift::test::TestGateState;

// Lives inside the loaded module, so the pointer a test gets from the export is valid only until
// the module is closed.
TestGateState g_state;

std::uint32_t Record(char protocol, std::uint32_t result, std::uint32_t d, std::uint32_t f, std::uint32_t dst,
                     std::uint32_t s, std::uint32_t src, const std::uint32_t* tag) {
  // The atomic increment gives each caller its own slot, even when calls overlap. Calls past the
  // array are counted but not stored: the 65th gets slot 64, which fails the check, and the count
  // becomes 65. The count rises before the slot is filled, so a reader must wait until the calls
  // are over.
  const int slot = g_state.call_count.fetch_add(1);
  if (slot < TestGateState::kMaxCalls) g_state.calls[slot] = GateCall{protocol, d, f, dst, s, src, tag ? *tag : 0};
  return result;
}

std::uint32_t Tcp(std::uint32_t d, std::uint32_t f, std::uint32_t dst, std::uint32_t s, std::uint32_t src,
                  const std::uint32_t* tag) {
  // The result is read at each call, so a test can change the answer between two frames.
  return Record('T', g_state.tcp_result, d, f, dst, s, src, tag);
}
std::uint32_t Udp(std::uint32_t d, std::uint32_t f, std::uint32_t dst, std::uint32_t s, std::uint32_t src,
                  const std::uint32_t* tag) {
  return Record('U', g_state.udp_result, d, f, dst, s, src, tag);
}
std::uint32_t Icmp(std::uint32_t d, std::uint32_t f, std::uint32_t dst, std::uint32_t s, std::uint32_t src,
                   const std::uint32_t* tag) {
  return Record('I', g_state.icmp_result, d, f, dst, s, src, tag);
}

}  // namespace

// C linkage keeps the names unmangled and default visibility exports them, which lookup by name
// depends on.
#define GATE_EXPORT extern "C" __attribute__((visibility("default")))

GATE_EXPORT TestGateState* WiresiftTestGate() { return &g_state; }
GATE_EXPORT std::uint32_t IsVexUp() { return g_state.up; }
GATE_EXPORT std::uint32_t isFirewallEnabled() { return g_state.enabled; }
GATE_EXPORT kestrel::fwfilter::FilterFunction GetNdisTcpFiltFunc() { return Tcp; }
GATE_EXPORT kestrel::fwfilter::FilterFunction GetNdisUdpFiltFunc() { return Udp; }
GATE_EXPORT kestrel::fwfilter::FilterFunction GetNdisIcmpFiltFunc() { return Icmp; }
GATE_EXPORT void initNdisList() { ++g_state.init_list_calls; }
GATE_EXPORT void SetNdisShSys() { ++g_state.set_calls; }
GATE_EXPORT void UnSetNdisShSys() { ++g_state.unset_calls; }
// Keeps only the latest alert, and stores the pointers without reading through them. The counter
// is raised last, so a changed count means the fields are filled. Reset clears the count but not
// these fields, so check the count before trusting them.
GATE_EXPORT std::uint32_t IPFilterAlertComplete(void* registration, std::uint32_t answer, std::uint32_t kind,
                                                std::uint32_t alert_code, std::uint32_t number, void* requester,
                                                std::uint32_t length, const void* data) {
  g_state.alert_registration = registration;
  g_state.alert_words[0] = answer;
  g_state.alert_words[1] = kind;
  g_state.alert_words[2] = alert_code;
  g_state.alert_words[3] = number;
  g_state.alert_requester = requester;
  g_state.alert_length = length;
  g_state.alert_data = data;
  ++g_state.alert_calls;
  return 0;
}
