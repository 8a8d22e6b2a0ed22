/*
 * Writes the packet filter's events through the core's report export, looked up anew for each
 * call; when it cannot be had, the event is silently left out.
 */
#include "wiresift/filter_events.h"

#include "wiresift/driver_state.h"

namespace kestrel::wiresift {

namespace {
constexpr unsigned kFirewallLog = 1;
constexpr unsigned kPacketSource = 2;
constexpr unsigned kEventType = 4;
// Arguments follow the event type as pairs of a tag and a value, and a single 0 ends the list:
// event 1203 passes 3, the name, 1, the source, 1, the destination, 0.
constexpr unsigned kAddressArgument = 1;
constexpr unsigned kTextArgument = 3;
constexpr unsigned kEndOfArguments = 0;

coredriver::ReportEventExport Reporter() {
  // The pointer starts out null, so a report made before it is set does nothing.
  const coredriver::KernelExports* exports = Driver().exports;
  return exports ? exports->Get<coredriver::kOrdinalReportEvent>() : nullptr;
}
}  // namespace

void ReportFilteringOn() {
  const auto report = Reporter();
  if (!report) return;
  const ClassifierContext& c = Driver().classifier;
  report(kFirewallLog, kPacketSource, kEventFilteringOn, kEventType, kEndOfArguments);
  if (c.block_fragments) report(kFirewallLog, kPacketSource, kEventFragmentsBlocked, kEventType, kEndOfArguments);
  if (c.block_igmp) report(kFirewallLog, kPacketSource, kEventIgmpBlocked, kEventType, kEndOfArguments);
}

void ReportFragmentBlocked(const char* protocol, std::uint32_t source, std::uint32_t destination) {
  if (const auto report = Reporter())
    report(kFirewallLog, kPacketSource, kEventFragmentBlocked, kEventType, kTextArgument, protocol, kAddressArgument,
           unsigned{source}, kAddressArgument, unsigned{destination}, kEndOfArguments);
}

void ReportIgmpBlocked(std::uint32_t source, std::uint32_t destination) {
  if (const auto report = Reporter())
    report(kFirewallLog, kPacketSource, kEventIgmpPacketBlocked, kEventType, kAddressArgument, unsigned{source},
           kAddressArgument, unsigned{destination}, kEndOfArguments);
}

}  // namespace kestrel::wiresift
