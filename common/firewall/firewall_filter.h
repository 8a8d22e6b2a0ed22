// The firewall engine's interface to its callers: the C exports of the
// module "ipgate" (found through the core's ordinal 16, then dlsym by the
// names below), the packet filter functions and their results, and the call
// that decides a new outbound connection with its program.
#pragma once
#include <cstdint>

#include "firewall/connection_record.h"

namespace kestrel::fwfilter {

// Export names.
inline constexpr const char* kModuleName = "IPGATE";
inline constexpr const char* kIsVexUpName = "IsVexUp";
inline constexpr const char* kIsFirewallEnabledName = "isFirewallEnabled";
inline constexpr const char* kGetTcpFilterName = "GetNdisTcpFiltFunc";
inline constexpr const char* kGetUdpFilterName = "GetNdisUdpFiltFunc";
inline constexpr const char* kGetIcmpFilterName = "GetNdisIcmpFiltFunc";
inline constexpr const char* kInitListName = "initNdisList";
inline constexpr const char* kSetShSysName = "SetNdisShSys";
inline constexpr const char* kUnSetShSysName = "UnSetNdisShSys";
inline constexpr const char* kAlertCompleteName = "IPFilterAlertComplete";
inline constexpr const char* kDecideConnectionName = "IpGateDecideConnection";

// Filter function directions.
inline constexpr std::uint32_t kFilterOutgoing = 1;
inline constexpr std::uint32_t kFilterIncoming = 2;

// The caller tag: the packet filter passes the address of a word holding
// this value with every call; calls with any other tag are refused (drop).
inline constexpr std::uint32_t kCallerTag = 0x57534654;

// Filter results. 102, 201 and kFilterHeld drop the packet; anything else
// passes it.
inline constexpr std::uint32_t kFilterPass = 101;
inline constexpr std::uint32_t kFilterBlockedByRule = 102;   // a Block rule decided
inline constexpr std::uint32_t kFilterBlockedImplicit = 201;  // no rule: the implicit block rule
inline constexpr std::uint32_t kFilterHeld = 0x7FFFFFFF;      // a question is open; its answer decides

constexpr bool FilterDrops(std::uint32_t result) {
  return result == kFilterBlockedByRule || result == kFilterBlockedImplicit || result == kFilterHeld;
}

// Arguments as the packet filter passes them: direction, the first port
// (TCP/UDP: the destination = local port of an incoming packet; ICMP: the
// code), the destination address, the second port (TCP/UDP: the source
// port; ICMP: the type), the source address (addresses as numbers in host
// order: 10.0.0.1 is 0x0A000001), the caller tag's address.
using FilterFunction = std::uint32_t (*)(std::uint32_t direction, std::uint32_t first_port,
                                         std::uint32_t destination, std::uint32_t second_port,
                                         std::uint32_t source, const std::uint32_t* caller_tag);

// The alert answers of firewall questions: 1 and 6 permit, 0 and 5 block
// (5 and 6 are the assistant's answers from a rule test: the rule's action
// plus 4); every other answer blocks.
constexpr bool AnswerPermits(std::uint32_t answer) { return answer == 1 || answer == 6; }

// Called once with the final verdict (kFilterPass or kFilterBlockedImplicit)
// of a connection that IpGateDecideConnection held: on the thread that
// brings the answer, which may be before IpGateDecideConnection has
// returned on its own thread, but never inside that call. A held connection
// that timed out is settled inside a later IpGateDecideConnection call, so
// the callback must not take a lock that a caller holds while deciding.
using VerdictCallback = void (*)(void* context, std::uint32_t verdict);

extern "C" {
using IsVexUpFn = std::uint32_t (*)();
using IsFirewallEnabledFn = std::uint32_t (*)();
using GetFilterFn = FilterFunction (*)();
using NdisListFn = void (*)();
// The eight arguments of the alert-answer slot, passed through by the
// packet filter: registration, answer, kind, alert code, number,
// requester, data length, data -> status.
using AlertCompleteFn = std::uint32_t (*)(void* registration, std::uint32_t answer, std::uint32_t kind,
                                          std::uint32_t alert_code, std::uint32_t number, void* requester,
                                          std::uint32_t length, const void* data);
// Decides a new connection of a program (record: protocol 6 or 17 or 1,
// direction 1 or 2, addresses in transmission order, ports in host order,
// the program's path; see connection_record.h). Returns kFilterPass,
// kFilterBlockedByRule, kFilterBlockedImplicit, or kFilterHeld when a
// question went to the user: then `done` is called exactly once with the
// verdict (blocked when nobody answers within two minutes, at a log-off
// and when the engine stops). With a null `done` a held connection is
// dropped; the answer then decides the connection's attempts for a minute.
using DecideConnectionFn = std::uint32_t (*)(const ConnectionRecord* record, VerdictCallback done,
                                             void* context);
}

}  // namespace kestrel::fwfilter
