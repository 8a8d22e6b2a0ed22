/*
 * Puts the packet filter into the path of IP traffic and takes it out again. Attach tries the IP
 * hook first; failing that, it moves the interception state from idle to attaching, replaces the
 * handlers of the dial-up protocol and of one carrier along with those of their open bindings, and
 * turns active last. A binding's record keeps the previous handlers, an own open of the same
 * adapter and the own packets. A failure on the way is undone through DropAllRecords, which Detach
 * uses as well.
 */
#include "wiresift/interception.h"

#include <new>
#include <vector>

#include "coredriver/filter_results.h"
#include "wiresift/driver_state.h"
#include "wiresift/entry_points.h"
#include "wiresift/filter_events.h"
#include "wiresift/ip_hook_path.h"

namespace kestrel::wiresift {

namespace {

using namespace ndis;

constexpr const char* kDialUpCarrier = "RASARP";
// Drivers that sit between the IP protocol and the adapters come first.
constexpr const char* kCarriers[] = {"NETKEEP", "PGPmac", "NDISVPNT", "TCPIP"};
// OpenAdapter answers with an index into this list, which InterceptBinding maps back to the
// medium: 2 means 802.3.
constexpr Medium kMedia[] = {Medium::kFddi, Medium::k802_5, Medium::k802_3, Medium::kWan};
constexpr std::uint32_t kMediaCount = 4;
constexpr std::uint32_t kSlotDialUp = 0;
constexpr std::uint32_t kSlotCarrier = 1;

// One exchange both reads and replaces, so a handler written by someone else cannot get lost
// between the two steps.
template <class T>
T Swap(std::atomic<T>& entry, T replacement) {
  return entry.exchange(replacement);
}

void ReplaceProtocol(ProtocolBlock* protocol, std::uint32_t slot) {
  const Replacements& r = ReplacementsFor(slot);
  InterceptedProtocol& p = Driver().protocols[slot];
  p.block = protocol;
  p.receive = Swap(protocol->receive, r.receive);
  p.transfer_data_complete = Swap(protocol->transfer_data_complete, r.transfer_data_complete);
  p.receive_packet = Swap(protocol->receive_packet, r.receive_packet);
}

// Restores only an entry that still holds our handler; one that was set to something else is left
// alone.
template <class T>
void PutBack(std::atomic<T>& entry, T ours, T previous) {
  entry.compare_exchange_strong(ours, previous);
}

// Bindings made while the protocol was intercepted copied its replaced
// entry points: they get the previous ones back too.
void RestoreProtocols() {
  for (std::uint32_t slot = 0; slot < kProtocolSlots; ++slot) {
    InterceptedProtocol& p = Driver().protocols[slot];
    // A cleared block marks the slot as restored, so the second call that Detach makes through
    // DropAllRecords has no effect.
    if (!p.block) continue;
    const Replacements& r = ReplacementsFor(slot);
    p.block->receive.exchange(p.receive);
    p.block->transfer_data_complete.exchange(p.transfer_data_complete);
    p.block->receive_packet.exchange(p.receive_packet);
    ForEachOpen(p.block, [&](OpenBlock* open) {
      PutBack(open->receive, r.receive, p.receive);
      PutBack(open->transfer_data_complete, r.transfer_data_complete, p.transfer_data_complete);
      if (open->lower) PutBack(open->lower->receive_packet, r.receive_packet, p.receive_packet);
    });
    // The previous entry points stay for callers that loaded ours just before.
    p.block = nullptr;
  }
}

void ReplaceBinding(BindingRecord* record) {
  const Replacements& r = ReplacementsFor(record->protocol_slot);
  OpenBlock* b = record->binding;
  SavedEntryPoints& s = record->saved;
  s.send = Swap(b->send, r.send);
  s.transfer_data_complete = Swap(b->transfer_data_complete, r.transfer_data_complete);
  s.receive = Swap(b->receive, r.receive);
  // Tells RestoreBinding that the saved handlers are filled in. Without the flag, a record dropped
  // before this point would put handlers into the binding that were not saved from it.
  record->binding_replaced = true;
  // The exchange succeeds only while first_send is null, so the first handler found stays.
  SendHandler none = nullptr;
  Driver().first_send.compare_exchange_strong(none, s.send);
  if (LowerBlock* lower = record->lower) {
    s.send_packets = Swap(lower->send_packets, r.send_packets);
    s.receive_packet = Swap(lower->receive_packet, r.receive_packet);
    record->lower_replaced = true;
    SendPacketsHandler no_packets = nullptr;
    Driver().first_send_packets.compare_exchange_strong(no_packets, s.send_packets);
  }
}

void RestoreBinding(BindingRecord* record) {
  OpenBlock* b = record->binding;
  const SavedEntryPoints& s = record->saved;
  if (record->binding_replaced) {
    b->send.exchange(s.send);
    b->transfer_data_complete.exchange(s.transfer_data_complete);
    b->receive.exchange(s.receive);
    record->binding_replaced = false;
  }
  if (record->lower_replaced) {
    record->lower->send_packets.exchange(s.send_packets);
    record->lower->receive_packet.exchange(s.receive_packet);
    record->lower_replaced = false;
  }
}

// Takes one record off: its entry points back, the own open closed, every
// reference given back, its packets and buffers freed.
void DropRecord(BindingRecord* record) {
  DriverState& d = Driver();
  // The order matters: with the handlers back, new calls stop coming through this binding; after
  // Remove, lookups no longer find the record; only then is it useful to wait for the last
  // reference.
  RestoreBinding(record);
  d.bindings.Remove(record);
  // Transfers in flight hold references and complete through the own open:
  // it is closed once they are done.
  d.bindings.WaitUnreferenced(record);
  // OwnCompletion still writes to the record when a pending close ends, so the memory must not go
  // before that.
  if (record->own_open && CloseAdapter(record->own_open) == kStatusPending) record->completion.Wait();
  record->own.Destroy();
  // The record was built by placement new in a block of the pool, so its destructor is called by
  // hand before the block is freed.
  record->~BindingRecord();
  d.binding_records->Free(record);
}

// DropRecord takes its record off the list, so the loop comes to an end. The fallback send
// handlers are cleared after all restoring, and the next attach notes its own.
void DropAllRecords() {
  while (BindingRecord* record = Driver().bindings.First()) DropRecord(record);
  RestoreProtocols();
  Driver().first_send.store(nullptr);
  Driver().first_send_packets.store(nullptr);
}

// Opens the binding's adapter with the own protocol, makes the own packets
// and buffers, then replaces the binding's entry points.
Status InterceptBinding(OpenBlock* binding, std::uint32_t slot) {
  DriverState& d = Driver();
  void* block = d.binding_records->Allocate();
  if (!block) return kStatusResources;
  auto* record = new (block) BindingRecord;
  record->binding = binding;
  record->lower = binding->lower;
  record->protocol_slot = slot;
  record->send_key = binding->send_context;
  record->context_key = binding->binding_context;
  record->lower_key = binding->lower ? binding->lower->lower_context : nullptr;
  // Listed before the open, so that DropRecord can clean up after any failure below.
  d.bindings.Add(record);

  std::uint32_t chosen = 0;
  Status status = OpenAdapter(d.own_protocol, binding->adapter->name(), kMedia, kMediaCount, &chosen, record,
                              &record->own_open);
  if (status == kStatusPending) {
    record->completion.Wait();
    status = record->completion_status;
  }
  if (status != kStatusSuccess) {
    // Null keeps DropRecord from closing an open that was not made.
    record->own_open = nullptr;
    DropRecord(record);
    return status;
  }
  record->medium = kMedia[chosen];
  std::uint32_t maximum = 0;
  std::uint32_t options = 0;
  if (QueryAdapter(record->own_open, Query::kMaximumTotalSize, &maximum) != kStatusSuccess ||
      QueryAdapter(record->own_open, Query::kMacOptions, &options) != kStatusSuccess) {
    DropRecord(record);
    return kStatusFailure;
  }
  record->copy_lookahead = options & kMacOptionCopyLookahead;
  // TakePartial compares a frame with this size before it takes any buffer.
  record->frame_capacity = maximum + kFrameSlack;
  if ((status = record->own.CreatePackets(kOwnPackets)) != kStatusSuccess ||
      (status = record->own.CreateBuffers(kOwnBuffers, record->frame_capacity)) != kStatusSuccess) {
    DropRecord(record);
    return status;
  }
  // Comes last, because traffic can reach the new handlers at once and they rely on the medium,
  // the own packets and the buffers.
  ReplaceBinding(record);
  return kStatusSuccess;
}

Status InterceptProtocol(ProtocolBlock* protocol, std::uint32_t slot) {
  ReplaceProtocol(protocol, slot);
  // The opens are gathered first, so that InterceptBinding, which can wait, runs after the walk
  // has ended.
  std::vector<OpenBlock*> opens;
  ForEachOpen(protocol, [&](OpenBlock* open) { opens.push_back(open); });
  for (OpenBlock* open : opens) {
    const Status status = InterceptBinding(open, slot);
    if (status != kStatusSuccess) return status;
  }
  return kStatusSuccess;
}

// The own protocol, registered once; null when no other protocol is
// registered beside it (it is deregistered again then).
bool OwnProtocolWithOthers() {
  DriverState& d = Driver();
  // An own protocol kept from an earlier attempt is used again. Below, one other protocol of any
  // name is enough for true; whether it is one to intercept is found out by Attach.
  if (!d.own_protocol && RegisterProtocol(OwnProtocolCharacteristics(), &d.own_protocol) != kStatusSuccess) {
    d.own_protocol = nullptr;
    return false;
  }
  for (ProtocolBlock* p = NextProtocol(nullptr); p; p = NextProtocol(p))
    if (p != d.own_protocol) return true;
  DeregisterProtocol(d.own_protocol);
  d.own_protocol = nullptr;
  return false;
}

}  // namespace

bool HookAllowed() {
  // A missing export counts as not allowed.
  const auto mode = Driver().exports->Get<coredriver::kOrdinalIpHookMode>();
  return mode && mode() != coredriver::kIpHookNotAvailable;
}

std::uint32_t Attach() {
  DriverState& d = Driver();
  if (d.hook_in_use.load()) return kStatusSuccess;
  // When the hook may not be used or AddHook fails, NDIS interception is tried instead.
  if (HookAllowed() && AddHook()) return kStatusSuccess;
  if (!OwnProtocolWithOthers()) return kStatusNoProtocol;

  std::uint32_t state = kInterceptIdle;
  // On failure the exchange leaves the actual state in the local variable: active counts as
  // attached already, attaching or detaching as a failure.
  if (!d.interception.compare_exchange_strong(state, kInterceptAttaching))
    return state == kInterceptActive ? kStatusSuccess : coredriver::kStatusUnsuccessful;

  bool found = false;
  Status status = kStatusSuccess;
  if (ProtocolBlock* dial_up = FindProtocol(kDialUpCarrier)) {
    found = true;
    status = InterceptProtocol(dial_up, kSlotDialUp);
  }
  // The search ends at the first carrier found: with both NETKEEP and TCPIP registered, only
  // NETKEEP is intercepted.
  for (const char* name : kCarriers) {
    if (status != kStatusSuccess) break;
    if (ProtocolBlock* carrier = FindProtocol(name)) {
      found = true;
      status = InterceptProtocol(carrier, kSlotCarrier);
      break;
    }
  }
  // The dial-up protocol alone is enough for success. After a failure, bindings that were already
  // replaced are put back too, and the state returns to idle so that a later attempt can start
  // afresh.
  if (!found || status != kStatusSuccess) {
    DropAllRecords();
    d.interception.store(kInterceptIdle);
    return found ? status : kStatusNoProtocol;
  }
  // Classifying asks for both states, so the driver's own, set last, starts classification for all
  // records together.
  d.bindings.SetAllStates(kRecordActive);
  d.interception.store(kInterceptActive);
  ReportFilteringOn();
  return kStatusSuccess;
}

void Detach() {
  DriverState& d = Driver();
  if (d.hook_in_use.load()) {
    RemoveHook();
    return;
  }
  // Only an active interception is taken down; while idle, or during an attach or another detach,
  // the call returns without effect.
  std::uint32_t state = kInterceptActive;
  if (!d.interception.compare_exchange_strong(state, kInterceptDetaching)) return;
  // The protocols come before the records, so that a binding opened meanwhile copies the previous
  // handlers and not ours.
  RestoreProtocols();
  DropAllRecords();
  d.interception.store(kInterceptIdle);
}

}  // namespace kestrel::wiresift
