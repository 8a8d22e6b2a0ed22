/*
 * Feeds each datagram the IP firewall hook delivers to the classifier and turns the verdict into
 * forward or drop. AddHook registers HookRoutine and then marks the hook and the interception as
 * in use; RemoveHook undoes this in the same order, unregistering first.
 */
#include "wiresift/ip_hook_path.h"

#include "wiresift/driver_state.h"
#include "wiresift/filter_events.h"

namespace kestrel::wiresift {

iphook::Verdict HookRoutine(const iphook::Datagram& datagram, void*) {
  DriverState& d = Driver();
  const bool receiving = datagram.direction == iphook::Direction::kReceive;
  const auto length = static_cast<std::uint32_t>(datagram.length);
  // Counted ahead of the classification check, so datagrams that are dropped or forwarded
  // unclassified are in the byte totals too.
  CountBytes(receiving ? d.bytes_received : d.bytes_sent, length);
  if (!ClassifyingNow()) return iphook::Verdict::kForward;
  PacketView view;
  view.direction = receiving ? kIncomingMark : kOutgoingMark;
  view.Add(datagram.bytes, length);
  return Classify(view, FrameSource::kIpDatagram, d.classifier) == Verdict::kDrop ? iphook::Verdict::kDrop
                                                                                   : iphook::Verdict::kForward;
}

bool AddHook() {
  DriverState& d = Driver();
  if (iphook::RegisterIpHook(HookRoutine, nullptr) != err::kSuccess) return false;
  d.hook_in_use.store(true);
  ReportFilteringOn();
  std::uint32_t idle = kInterceptIdle;
  // Moves only idle to active; a state other than idle is left alone.
  d.interception.compare_exchange_strong(idle, kInterceptActive);
  return true;
}

void RemoveHook() {
  DriverState& d = Driver();
  iphook::UnregisterIpHook(HookRoutine);
  d.hook_in_use.store(false);
  std::uint32_t active = kInterceptActive;
  d.interception.compare_exchange_strong(active, kInterceptIdle);
}

}  // namespace kestrel::wiresift
