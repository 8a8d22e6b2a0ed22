/*
 * Provides an in-process adapter and protocol that exercise the layer through the same entry
 * points real drivers would use. The adapter flattens sent packets into recorded frames and pushes
 * given frames into the handlers of its bindings. The protocol collects what arrives, fetching
 * anything beyond the look-ahead by transfer data, which finishes either at once or when pending
 * transfers are completed by hand. An indication lock keeps bindings alive while frames are
 * delivered, and a separate lock guards the recorded state and is not held while handlers run.
 */
#include "ndis/sim_adapter.h"

#include <algorithm>
#include <cstring>

namespace kestrel::ndis::sim {

namespace {

// What an indication lends to transfer data: the frame after the header.
struct ReceiveContext {
  // Borrowed from the frame being indicated, so it is usable only until the receive handler
  // returns.
  const std::uint8_t* data;
  std::uint32_t length;
};

// Copies `data` into the packet's buffers in order; the bytes copied.
std::uint32_t FillPacket(Packet* packet, const std::uint8_t* data, std::uint32_t length) {
  std::uint32_t copied = 0;
  for (Buffer* b = packet->head; b && copied < length; b = b->next) {
    // Here a buffer's length is the room it offers, and it is not changed, so a short fill shows
    // only in the returned count.
    const std::uint32_t n = std::min(b->length, length - copied);
    std::memcpy(b->data, data + copied, n);
    copied += n;
  }
  return copied;
}

Frame PacketBytes(const Packet& packet) {
  Frame bytes(PacketLength(packet));
  CopyPacketData(packet, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

}  // namespace

SimAdapter::SimAdapter(std::string name, AdapterOptions options) : name_(std::move(name)), options_(options) {
  AddAdapter(this);
}

SimAdapter::~SimAdapter() { RemoveAdapter(this); }

// Returns a copy so that callers can loop without lock_, which Send and TransferData take when a
// handler calls them.
std::vector<OpenBlock*> SimAdapter::OpensNow() const {
  std::lock_guard guard(lock_);
  return opens_;
}

std::vector<Status> SimAdapter::IndicateReceive(const Frame& frame, std::uint32_t lookahead) {
  std::lock_guard indicating(indicate_lock_);
  const auto length = static_cast<std::uint32_t>(frame.size());
  // A frame shorter than a header counts entirely as header, leaving a body of length 0.
  const std::uint32_t header_size = std::min(length, kMediumHeaderSize);
  ReceiveContext context{frame.data() + header_size, length - header_size};
  std::vector<Status> statuses;
  // The copied pointers stay valid through the loop because Unbind, which precedes the deletion of
  // a block, needs the indication lock held here.
  for (OpenBlock* open : OpensNow()) {
    const ReceiveHandler receive = open->receive.load();
    if (!receive) continue;
    // The handler gets the start of the body and its full size. For a body of 100 bytes and a
    // look-ahead of 40, it must fetch the other 60 itself, from offset 40.
    statuses.push_back(receive(open->binding_context, &context, frame.data(), header_size, context.data,
                               std::min(lookahead, context.length), context.length));
  }
  return statuses;
}

void SimAdapter::IndicatePacket(const Frame& frame) {
  std::lock_guard indicating(indicate_lock_);
  for (OpenBlock* open : OpensNow()) {
    if (!open->lower) continue;
    const ReceivePacketHandler receive = open->lower->receive_packet.load();
    if (!receive) continue;
    // Each binding gets its own copy, so a handler that alters the data does not affect the next
    // one. Packet and buffer live on the stack, so the handler must be done with them when it
    // returns.
    Frame copy = frame;
    Buffer buffer{nullptr, copy.data(), static_cast<std::uint32_t>(copy.size()), 0};
    Packet packet{};
    ChainBuffer(&packet, &buffer);
    receive(open->binding_context, &packet);
  }
}

std::size_t SimAdapter::CompletePendingTransfers() {
  std::vector<Transfer> transfers;
  {
    std::lock_guard guard(lock_);
    // Emptying the queue first lets the completions run without lock_; a transfer queued by one of
    // them waits for the next call.
    transfers.swap(pending_);
  }
  for (Transfer& t : transfers) {
    // The packet is filled only now, so its buffers must have stayed valid since the transfer was
    // requested.
    const std::uint32_t copied = FillPacket(t.packet, t.data.data(), static_cast<std::uint32_t>(t.data.size()));
    if (const auto complete = t.open->transfer_data_complete.load())
      complete(t.open->binding_context, t.packet, kStatusSuccess, copied);
  }
  return transfers.size();
}

std::vector<Frame> SimAdapter::Sent() const {
  std::lock_guard guard(lock_);
  return sent_;
}

std::size_t SimAdapter::Bindings() const {
  std::lock_guard guard(lock_);
  return opens_.size();
}

// The bytes are copied before returning, so kStatusSuccess is final and send-complete is not
// called, unlike in SendPackets.
Status SimAdapter::Send(OpenBlock*, Packet* packet) {
  std::lock_guard guard(lock_);
  sent_.push_back(PacketBytes(*packet));
  return kStatusSuccess;
}

void SimAdapter::SendPackets(OpenBlock* open, Packet** packets, std::uint32_t count) {
  {
    std::lock_guard guard(lock_);
    for (std::uint32_t i = 0; i < count; ++i) sent_.push_back(PacketBytes(*packets[i]));
  }
  // The lower block has no completion entry of its own, so packets sent through it are reported
  // through the binding, after lock_ is released.
  const SendCompleteHandler complete = open->send_complete.load();
  for (std::uint32_t i = 0; complete && i < count; ++i) complete(open->binding_context, packets[i], kStatusSuccess);
}

Status SimAdapter::TransferData(OpenBlock* open, void* receive_context, std::uint32_t offset, std::uint32_t bytes,
                                Packet* packet, std::uint32_t* transferred) {
  const auto* context = static_cast<const ReceiveContext*>(receive_context);
  *transferred = 0;
  // Must come before the subtraction below, which would wrap around for a larger offset. An offset
  // equal to the length passes and moves nothing.
  if (offset > context->length) return kStatusFailure;
  // With 100 bytes available, offset 40 and a request for 80, this leaves 60.
  bytes = std::min(bytes, context->length - offset);
  if (options_.pending_transfers) {
    std::lock_guard guard(lock_);
    // The bytes are copied because the receive context ends with the indication, long before the
    // transfer completes.
    pending_.push_back(Transfer{open, packet, Frame(context->data + offset, context->data + offset + bytes)});
    return kStatusPending;
  }
  *transferred = FillPacket(packet, context->data + offset, bytes);
  return kStatusSuccess;
}

void SimAdapter::Bind(OpenBlock* open) {
  std::lock_guard guard(lock_);
  opens_.push_back(open);
}

void SimAdapter::Unbind(OpenBlock* open) {
  // Waits for an indication running on another thread. Taken before lock_, the same order the
  // indicating methods use.
  std::lock_guard indicating(indicate_lock_);
  std::lock_guard guard(lock_);
  std::erase(opens_, open);
  // Transfers still queued for this binding are dropped without a completion, since completing
  // them would go through a deleted block. Their packets remain the protocol's to free.
  std::erase_if(pending_, [&](const Transfer& t) { return t.open == open; });
}

SimProtocol::SimProtocol(std::string name) {
  ProtocolCharacteristics c;
  c.name = std::move(name);
  c.receive = OnReceive;
  c.receive_packet = OnReceivePacket;
  c.transfer_data_complete = OnTransferDataComplete;
  c.send_complete = OnSendComplete;
  // A name that is empty or already taken leaves protocol_ null, and Bind then reports
  // kStatusFailure.
  if (RegisterProtocol(c, &protocol_) != kStatusSuccess) protocol_ = nullptr;
}

SimProtocol::~SimProtocol() {
  // Bindings go first because DeregisterProtocol closes none. After that no completion can arrive,
  // so what is left in pending_ belongs to dropped transfers and is freed here.
  UnbindAll();
  DeregisterProtocol(protocol_);
  for (PendingReceive* p : pending_) delete p;
}

Status SimProtocol::Bind(const std::string& adapter_name) {
  if (!protocol_) return kStatusFailure;
  static constexpr Medium kMedia[] = {Medium::k802_3, Medium::kWan};
  // Allocated before the open because its address is the binding context, and OpenAdapter writes
  // the open block into it.
  auto* binding = new Binding{this, nullptr};
  std::uint32_t chosen = 0;
  const Status status = OpenAdapter(protocol_, adapter_name, kMedia, 2, &chosen, binding, &binding->open);
  // kStatusPending counts as success, since the open has already completed by the time OpenAdapter
  // returns it.
  if (status != kStatusSuccess && status != kStatusPending) {
    delete binding;
    return status;
  }
  bindings_.push_back(binding);
  return kStatusSuccess;
}

void SimProtocol::UnbindAll() {
  for (Binding* b : bindings_) {
    // The handlers reach the Binding through their context, so it can be deleted only once the
    // close has returned.
    CloseAdapter(b->open);
    delete b;
  }
  bindings_.clear();
}

Status SimProtocol::Send(std::size_t index, const Frame& frame) {
  OpenBlock* open = bindings_.at(index)->open;
  // Copied because a Buffer needs writable data. The packet lives on the stack, so the send entry
  // point must be finished with it on return.
  Frame copy = frame;
  Buffer buffer{nullptr, copy.data(), static_cast<std::uint32_t>(copy.size()), 0};
  Packet packet{};
  ChainBuffer(&packet, &buffer);
  return open->send.load()(open->send_context, &packet);
}

void SimProtocol::SendPackets(std::size_t index, const std::vector<Frame>& frames) {
  OpenBlock* open = bindings_.at(index)->open;
  // Without a packet interface there is no lower block, and nothing is sent.
  if (!open->lower) return;
  std::vector<Frame> copies = frames;
  // Sized up front so that the elements never move, because packets and pointers refer to them by
  // address.
  std::vector<Buffer> buffers(copies.size());
  std::vector<Packet> packets(copies.size());
  std::vector<Packet*> pointers;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    buffers[i] = Buffer{nullptr, copies[i].data(), static_cast<std::uint32_t>(copies[i].size()), 0};
    ChainBuffer(&packets[i], &buffers[i]);
    pointers.push_back(&packets[i]);
  }
  open->lower->send_packets.load()(open->lower->lower_context, pointers.data(),
                                   static_cast<std::uint32_t>(pointers.size()));
}

std::vector<Frame> SimProtocol::Received() const {
  std::lock_guard guard(lock_);
  return received_;
}

std::size_t SimProtocol::SendsCompleted() const {
  std::lock_guard guard(lock_);
  return sends_completed_;
}

void SimProtocol::Keep(Frame frame) {
  std::lock_guard guard(lock_);
  received_.push_back(std::move(frame));
}

Status SimProtocol::OnReceive(void* context, void* receive_context, const std::uint8_t* header,
                              std::uint32_t header_size, const std::uint8_t* lookahead, std::uint32_t lookahead_size,
                              std::uint32_t packet_size) {
  auto* binding = static_cast<Binding*>(context);
  Frame whole(header, header + header_size);
  whole.insert(whole.end(), lookahead, lookahead + lookahead_size);
  // The look-ahead holds the whole body, so no transfer is needed.
  if (lookahead_size >= packet_size) {
    binding->owner->Keep(std::move(whole));
    return kStatusSuccess;
  }
  // The rest comes by transfer data, into a packet whose one buffer holds the whole frame.
  auto* pending = new PendingReceive;
  pending->frame = std::move(whole);
  // Must precede taking the buffer's address, as growing the frame may move it. With a header of
  // 14, a look-ahead of 40 and a body of 100, the frame grows to 114 bytes and the buffer covers
  // the last 60, from offset 54.
  pending->frame.resize(header_size + packet_size);
  pending->buffer = Buffer{nullptr, pending->frame.data() + header_size + lookahead_size, packet_size - lookahead_size, 0};
  ChainBuffer(&pending->packet, &pending->buffer);
  // Lets OnTransferDataComplete get from the packet back to this record.
  pending->packet.owner_context = pending;
  OpenBlock* open = binding->open;
  std::uint32_t transferred = 0;
  const Status status = open->transfer_data.load()(open->send_context, receive_context, lookahead_size,
                                                   packet_size - lookahead_size, &pending->packet, &transferred);
  if (status == kStatusPending) {
    std::lock_guard guard(binding->owner->lock_);
    // From here the record belongs to the pending list, until the completion or the destructor
    // deletes it.
    binding->owner->pending_.push_back(pending);
    return kStatusSuccess;
  }
  // If the transfer failed, the partial frame is discarded, though the indication itself is still
  // answered with success.
  if (status == kStatusSuccess) binding->owner->Keep(std::move(pending->frame));
  delete pending;
  return kStatusSuccess;
}

// The bytes are copied out, so no reference to the packet is kept and the result is 0.
int SimProtocol::OnReceivePacket(void* context, Packet* packet) {
  static_cast<Binding*>(context)->owner->Keep(PacketBytes(*packet));
  return 0;
}

void SimProtocol::OnTransferDataComplete(void* context, Packet* packet, Status status, std::uint32_t) {
  SimProtocol* owner = static_cast<Binding*>(context)->owner;
  auto* pending = static_cast<PendingReceive*>(packet->owner_context);
  {
    std::lock_guard guard(owner->lock_);
    // Taken off the list before it is deleted, so the destructor does not free it a second time.
    std::erase(owner->pending_, pending);
  }
  // Keep takes the same lock, which is why the block above has to end first.
  if (status == kStatusSuccess) owner->Keep(std::move(pending->frame));
  delete pending;
}

// Counts every reported completion whatever its status.
void SimProtocol::OnSendComplete(void* context, Packet*, Status) {
  SimProtocol* owner = static_cast<Binding*>(context)->owner;
  std::lock_guard guard(owner->lock_);
  ++owner->sends_completed_;
}

}  // namespace kestrel::ndis::sim
