/*
 * Stands in for the receive and send handlers of intercepted bindings and runs their packets
 * through the classifier. A replaced handler looks up its binding record through a FoundRecord,
 * whose reference keeps the record alive during the call, and goes on to the entry point saved
 * there; without a record it falls back to the protocol's saved handler or to the first send
 * handler found. An incoming frame that is only partly in the look-ahead takes a detour:
 * TakePartial requests the rest into an own packet, and CompleteOwnTransfer classifies and
 * indicates the whole, at once or later from a completion handler.
 */
#include "wiresift/entry_points.h"

#include <cstring>

#include "wiresift/driver_state.h"

namespace kestrel::wiresift {

namespace {

using namespace ndis;

// Bounds the array of packet pointers that SendPackets keeps on the stack.
constexpr std::uint32_t kSendBatch = 64;

// Reserved words of an own packet while its transfer runs.
constexpr int kReservedRecord = 0;
// The first buffer holds header and look-ahead but is not chained to the packet, so this word is
// the way back to it.
constexpr int kReservedFirstBuffer = 1;
constexpr int kReservedHeaderSize = 2;
// Tells CompleteOwnTransfer whether the transfer still has a reference of its own to release.
constexpr int kReservedHoldsReference = 3;

// A record found by key, given back when the scope ends.
class FoundRecord {
 public:
  // The record comes with a reference, and DropRecord waits until the destructor has given it
  // back.
  FoundRecord(Key key, const void* value) : record_(Driver().bindings.Find(key, value)) {}
  ~FoundRecord() {
    if (record_) Driver().bindings.Release(record_);
  }
  // A copy would release the same reference a second time.
  FoundRecord(const FoundRecord&) = delete;
  FoundRecord& operator=(const FoundRecord&) = delete;
  BindingRecord* get() const { return record_; }
  BindingRecord* operator->() const { return record_; }
  explicit operator bool() const { return record_ != nullptr; }

 private:
  BindingRecord* record_;
};

FrameSource SourceOf(Medium medium);

// Frames of media other than 802.3, DIX and WAN pass unclassified.
bool Classifying(const BindingRecord* record) {
  // Both states must be active: Attach sets those of the records first and the driver's last, so
  // packets pass unclassified while bindings are still being replaced.
  return SourceOf(record->medium) == FrameSource::kEthernet && record->state.load() == kRecordActive && Driver().interception.load() == kInterceptActive &&
         ClassifyingNow();
}

// WAN bindings are read as Ethernet frames, while FDDI and 802.5 count as another medium.
FrameSource SourceOf(Medium medium) {
  return medium == Medium::k802_3 || medium == Medium::kWan ? FrameSource::kEthernet : FrameSource::kOtherMedium;
}

PacketView ViewOf(const Packet& packet, std::uint32_t direction) {
  PacketView view;
  view.direction = direction;
  // The walk ends with the chain or as soon as Add returns false, so a long chain may be viewed
  // only in part.
  for (const Buffer* b = packet.head; b && view.Add(b->data, b->length); b = b->next) {
  }
  return view;
}

Verdict ClassifyPacket(const BindingRecord* record, const Packet& packet, std::uint32_t direction) {
  return Classify(ViewOf(packet, direction), SourceOf(record->medium), Driver().classifier);
}

// Both marks have to match, and a packet without a buffer does not count as own; completions of
// other packets must still reach the previous handler.
bool IsOwnPacket(const Packet* packet) {
  return packet->mark == kOwnPacketMark && packet->head && packet->head->mark == kOwnBufferMark;
}

// The packet goes back last, because its reserved words and its head are needed to find the two
// buffers.
void GiveBackOwn(BindingRecord* record, Packet* packet) {
  record->own.GiveBack(reinterpret_cast<Buffer*>(packet->protocol_reserved[kReservedFirstBuffer]));
  if (packet->head) record->own.GiveBack(packet->head);
  record->own.GiveBack(packet);
}

// The rest of a partial frame has arrived in the own packet's buffer: the
// whole frame is classified and, when it passes, indicated to the previous
// receive entry point as if it had arrived whole.
void CompleteOwnTransfer(Packet* packet, Status status, std::uint32_t transferred) {
  auto* record = reinterpret_cast<BindingRecord*>(packet->protocol_reserved[kReservedRecord]);
  auto* first = reinterpret_cast<Buffer*>(packet->protocol_reserved[kReservedFirstBuffer]);
  const auto header_size = static_cast<std::uint32_t>(packet->protocol_reserved[kReservedHeaderSize]);
  Buffer* rest = packet->head;
  // A failed transfer indicates nothing, but the packet, the buffers and the reference are still
  // given back below.
  if (status == kStatusSuccess) {
    PacketView view;
    view.Add(first->data, first->length);
    view.Add(rest->data, transferred);
    if (Classify(view, SourceOf(record->medium), Driver().classifier) == Verdict::kPass) {
      // TakePartial took the frame only if all of it fits the first buffer. With a header of 14, a
      // look-ahead of 200 and a packet of 1500 bytes, first holds 214, another 1300 arrive, and
      // size becomes 214 + 1300 - 14 = 1500.
      std::memcpy(first->data + first->length, rest->data, transferred);
      const std::uint32_t size = first->length + transferred - header_size;
      // Look-ahead and packet size are equal, so the receiver has the whole frame and needs no
      // transfer; that is why the receive context can be null.
      record->saved.receive(record->binding->binding_context, nullptr, first->data, header_size,
                            first->data + header_size, size, size);
    }
  }
  // Read before the packet goes back, as it may be reused from then on. The release comes last,
  // since it can let DropRecord destroy the record together with its packets and buffers.
  const bool holds_reference = packet->protocol_reserved[kReservedHoldsReference] != 0;
  GiveBackOwn(record, packet);
  if (holds_reference) Driver().bindings.Release(record);
}

// Takes a partial frame into an own packet and asks the adapter for the
// rest. False when no own packet is free, the frame does not fit, or the
// transfer failed: the frame then goes on unclassified.
bool TakePartial(BindingRecord* record, void* receive_context, const std::uint8_t* header, std::uint32_t header_size,
                 const std::uint8_t* lookahead, std::uint32_t lookahead_size, std::uint32_t packet_size) {
  // Each own buffer has frame_capacity bytes, and the first one must later hold the entire frame.
  if (header_size + packet_size > record->frame_capacity) return false;
  Packet* packet = record->own.TakePacket();
  Buffer* first = record->own.TakeBuffer();
  Buffer* rest = record->own.TakeBuffer();
  // The three are needed together, so whichever was obtained goes back.
  if (!packet || !first || !rest) {
    if (packet) record->own.GiveBack(packet);
    if (first) record->own.GiveBack(first);
    if (rest) record->own.GiveBack(rest);
    return false;
  }
  packet->mark = kOwnPacketMark;
  first->mark = rest->mark = kOwnBufferMark;
  std::memcpy(first->data, header, header_size);
  std::memcpy(first->data + header_size, lookahead, lookahead_size);
  first->length = header_size + lookahead_size;
  // Receive comes here only when the look-ahead is shorter than the packet, so this cannot wrap.
  rest->length = packet_size - lookahead_size;
  ChainBuffer(packet, rest);
  packet->protocol_reserved[kReservedRecord] = reinterpret_cast<std::uintptr_t>(record);
  packet->protocol_reserved[kReservedFirstBuffer] = reinterpret_cast<std::uintptr_t>(first);
  packet->protocol_reserved[kReservedHeaderSize] = header_size;
  // Through the own open: a pending transfer completes to the own protocol,
  // whose handler stays in place until the record is gone. The record is
  // kept referenced until then.
  OpenBlock* own = record->own_open;
  // Noted before the call, because a pending transfer may complete before transfer_data has even
  // returned.
  packet->protocol_reserved[kReservedHoldsReference] = 1;
  Driver().bindings.AddReference(record);
  std::uint32_t transferred = 0;
  const Status status =
      own->transfer_data.load()(own->send_context, receive_context, lookahead_size, rest->length, packet, &transferred);
  // From here on the completion handler owns the packet and the reference, so neither may be
  // touched.
  if (status == kStatusPending) return true;
  // The transfer ended within the call. The FoundRecord in Receive still holds the record, so this
  // extra reference can go before the packet is finished.
  packet->protocol_reserved[kReservedHoldsReference] = 0;
  Driver().bindings.Release(record);
  if (status != kStatusSuccess) {
    GiveBackOwn(record, packet);
    return false;
  }
  CompleteOwnTransfer(packet, status, transferred);
  return true;
}

// The slot is a template argument because a handler is given only the binding's context: when that
// finds no record, the slot still leads to the protocol's saved handler.
template <std::uint32_t Slot>
Status Receive(void* context, void* receive_context, const std::uint8_t* header, std::uint32_t header_size,
               const std::uint8_t* lookahead, std::uint32_t lookahead_size, std::uint32_t packet_size) {
  FoundRecord record(Key::kContext, context);
  const ReceiveHandler next = record ? record->saved.receive : Driver().protocols[Slot].receive;
  if (!next) return kStatusNotAccepted;
  if (!record) return next(context, receive_context, header, header_size, lookahead, lookahead_size, packet_size);
  // Counted before the verdict, so dropped frames are included.
  CountBytes(Driver().bytes_received, header_size + packet_size);
  if (Classifying(record.get())) {
    if (lookahead_size >= packet_size) {
      PacketView view;
      view.Add(header, header_size);
      view.Add(lookahead, lookahead_size);
      if (Classify(view, SourceOf(record->medium), Driver().classifier) == Verdict::kDrop) return kStatusNotAccepted;
    } else if (TakePartial(record.get(), receive_context, header, header_size, lookahead, lookahead_size,
                           packet_size)) {
      return kStatusSuccess;
    }
  }
  return next(context, receive_context, header, header_size, lookahead, lookahead_size, packet_size);
}

template <std::uint32_t Slot>
void TransferDataComplete(void* context, Packet* packet, Status status, std::uint32_t transferred) {
  // An own packet ends here, since the previous handler did not ask for it.
  if (IsOwnPacket(packet)) {
    CompleteOwnTransfer(packet, status, transferred);
    return;
  }
  FoundRecord record(Key::kContext, context);
  const TransferDataCompleteHandler next =
      record ? record->saved.transfer_data_complete : Driver().protocols[Slot].transfer_data_complete;
  if (next) next(context, packet, status, transferred);
}

template <std::uint32_t Slot>
int ReceivePacket(void* context, Packet* packet) {
  FoundRecord record(Key::kContext, context);
  const ReceivePacketHandler next = record ? record->saved.receive_packet : Driver().protocols[Slot].receive_packet;
  if (!next) return 0;
  if (record) {
    CountBytes(Driver().bytes_received, PacketLength(*packet));
    // Returning 0 tells NDIS that the protocol keeps no hold on the packet, so a dropped one can
    // go back to the adapter at once.
    if (Classifying(record.get()) && ClassifyPacket(record.get(), *packet, kIncomingMark) == Verdict::kDrop)
      return 0;
  }
  return next(context, packet);
}

Status Send(void* send_context, Packet* packet) {
  FoundRecord record(Key::kSend, send_context);
  if (!record) {
    const SendHandler fallback = Driver().first_send.load();
    return fallback ? fallback(send_context, packet) : kStatusFailure;
  }
  DriverState& d = Driver();
  if (Classifying(record.get())) {
    // If the counter moves across the call, the flag is set and SendPackets stops classifying, so
    // that a packet is not judged at both levels.
    const std::uint32_t classified_before = d.classifier.classified.load(std::memory_order_relaxed);
    const Verdict verdict = ClassifyPacket(record.get(), *packet, kOutgoingMark);
    if (d.classifier.classified.load(std::memory_order_relaxed) != classified_before)
      d.binding_send_classified.store(true);
    CountBytes(d.bytes_sent, PacketLength(*packet));
    // The sender is told of success, so a dropped packet does not look like a send error.
    if (verdict == Verdict::kDrop) return kStatusSuccess;
  } else {
    CountBytes(d.bytes_sent, PacketLength(*packet));
  }
  return record->saved.send(send_context, packet);
}

// Packets that the binding-level send already sees pass untouched here.
void SendPackets(void* lower_context, Packet** packets, std::uint32_t count) {
  FoundRecord record(Key::kLower, lower_context);
  DriverState& d = Driver();
  if (!record) {
    if (const SendPacketsHandler fallback = d.first_send_packets.load()) fallback(lower_context, packets, count);
    return;
  }
  const SendPacketsHandler next = record->saved.send_packets;
  if (d.binding_send_classified.load() || !Classifying(record.get())) {
    next(lower_context, packets, count);
    return;
  }
  const SendCompleteHandler complete = record->binding->send_complete.load();
  // Works in batches of at most 64: 150 packets go as 64, 64 and 22. Packets that pass are moved
  // together in their order, and a batch with none left makes no call.
  for (std::uint32_t start = 0; start < count; start += kSendBatch) {
    Packet* passed[kSendBatch];
    std::uint32_t kept = 0;
    for (std::uint32_t i = start; i < count && i < start + kSendBatch; ++i) {
      CountBytes(d.bytes_sent, PacketLength(*packets[i]));
      if (ClassifyPacket(record.get(), *packets[i], kOutgoingMark) == Verdict::kPass) {
        passed[kept++] = packets[i];
      } else if (complete) {
        // A dropped packet is done as far as its sender knows.
        complete(record->binding->binding_context, packets[i], kStatusSuccess);
      }
    }
    if (kept) next(lower_context, passed, kept);
  }
}

template <std::uint32_t Slot>
constexpr Replacements kReplacements{Receive<Slot>, TransferDataComplete<Slot>, ReceivePacket<Slot>, Send,
                                     SendPackets};
// The table below lists the slots by hand, so a further slot needs another entry there.
static_assert(kProtocolSlots == 2);
constexpr const Replacements* kBySlot[kProtocolSlots] = {&kReplacements<0>, &kReplacements<1>};

// The context is the record given to OpenAdapter. The status is stored before the event is set,
// because InterceptBinding reads it as soon as its wait ends.
void OwnCompletion(void* context, Status status) {
  auto* record = static_cast<BindingRecord*>(context);
  record->completion_status = status;
  record->completion.Set();
}

// Pending transfers requested by TakePartial arrive here, since they ran through the own open.
void OwnTransferComplete(void*, Packet* packet, Status status, std::uint32_t transferred) {
  if (IsOwnPacket(packet)) CompleteOwnTransfer(packet, status, transferred);
}

// Declines whatever is indicated to the own open; the classifier gets its frames from the replaced
// handlers instead.
Status OwnReceive(void*, void*, const std::uint8_t*, std::uint32_t, const std::uint8_t*, std::uint32_t,
                  std::uint32_t) {
  return kStatusNotAccepted;
}

}  // namespace

const Replacements& ReplacementsFor(std::uint32_t slot) { return *kBySlot[slot]; }

ProtocolCharacteristics OwnProtocolCharacteristics() {
  ProtocolCharacteristics c;
  c.name = "WIRESIFT";
  c.open_complete = OwnCompletion;
  c.close_complete = OwnCompletion;
  c.transfer_data_complete = OwnTransferComplete;
  c.receive = OwnReceive;
  return c;
}

}  // namespace kestrel::wiresift
