/*
 * Moves a connection's data between the core, the filter that took it and the sink. Receive, Send
 * and PendingCall work alike: they store a record in a member container under lock_, announce it
 * with Lend, and call the filter's slot without the lock. If the result is not kPending and Take
 * succeeds, they finish the record themselves; otherwise it is finished through BlockReleased,
 * SendReleased or RequestContinued. Sink calls are made with lock_ held, which keeps them from
 * overlapping.
 */
#include "vexdrv/core_connection.h"

#include <algorithm>

#include "coredriver/filter_results.h"
#include "vexdrv/filter_core.h"

namespace kestrel::vexdrv {

using coredriver::CoreRequest;
using coredriver::kPending;
using coredriver::kStatusSuccess;

// The record points to the buffer and the buffer to the bytes, so a HeldSend must not move while
// it is lent. It is kept behind a unique_ptr, and its address holds when sends_ grows or shrinks.
struct Connection::HeldSend {
  coredriver::SendRecord record{};
  coredriver::SendBuffer buffer{};
  std::vector<std::uint8_t> bytes;
};

namespace {

// The bytes a record names, never past the core's own copy.
std::span<const std::uint8_t> Within(const std::vector<std::uint8_t>& bytes, std::uint32_t length) {
  return {bytes.data(), std::min<std::size_t>(length, bytes.size())};
}

// A block leaves as the filter left it: it may have shortened it, never lengthened it.
OwnedBytes Within(OwnedBytes bytes, std::uint32_t length) {
  bytes.resize(std::min<std::size_t>(length, bytes.size()));
  return bytes;
}

}  // namespace

Connection::Connection(FilterCore& core, ConnectionInfo info, ConnectionSink& sink)
    : core_(core), info_(std::move(info)), sink_(sink) {}

// The handle is this object's address, which a later connection may get again, so the core has to
// forget it here.
Connection::~Connection() { core_.ForgetConnection(handle()); }

// registration_ is written here and read by the other operations without lock_, so Open has to
// finish before any of them starts.
bool Connection::Open() {
  for (const auto& registration : core_.Registrations()) {
    const auto* d = registration->descriptor;
    if (!d->connect) continue;
    // Each filter asked starts with a null context, so one that declines leaves nothing behind for
    // the next.
    void* context = nullptr;
    coredriver::CoreRegistration* r = registration.get();
    if (d->connect(r, handle(), info_.local_port, info_.remote_port, info_.local_address, info_.process_id,
                   info_.remote_address, info_.image_name.c_str(), &context) != coredriver::kConnectFilter)
      continue;
    // Both members are set before connect_completed runs, because that slot gets the address of
    // context_ itself and may replace the value.
    registration_ = registration;
    context_ = context;
    if (d->connect_completed)
      d->connect_completed(r, handle(), info_.local_port, info_.remote_port, info_.local_address,
                           info_.process_id, info_.remote_address, info_.image_name.c_str(), &context_);
    return true;
  }
  return false;
}

void Connection::Receive(OwnedBytes bytes) {
  const coredriver::ReceiveSlot slot = registration_ ? registration_->descriptor->receive : nullptr;
  coredriver::PacketRecord* record = nullptr;
  {
    std::lock_guard guard(lock_);
    // Adding at the back or removing at the front of a deque leaves references to its other
    // elements valid. The address of block.record can therefore be lent while more blocks arrive.
    Block& block = blocks_.emplace_back();
    block.bytes = std::move(bytes);
    block.record.length = static_cast<std::uint32_t>(block.bytes.size());
    block.record.data = block.bytes.data();
    block.record.core_context = this;
    record = &block.record;
    // With no receive slot the block is released at once but still goes through the queue, so
    // there is one path to the sink.
    if (!slot) {
      block.released = true;
      ForwardReleasedBlocks();
      return;
    }
  }
  // Lending comes before the slot call because the filter may hand the record back before the slot
  // returns. The record may then be gone, so after the call it is passed to Take before anything
  // else uses it.
  core_.Lend(record, LentKind::kBlock, shared_from_this());
  coredriver::CoreRegistration* r = registration_.get();
  // A filter that does not keep the block gives it back by its result.
  if (slot(r, handle(), record, &context_) != kPending && core_.Take(record, LentKind::kBlock))
    BlockReleased(record);
}

void Connection::BlockReleased(coredriver::PacketRecord* record) {
  std::lock_guard guard(lock_);
  for (auto& block : blocks_) {
    if (&block.record == record) {
      block.released = true;
      break;
    }
  }
  ForwardReleasedBlocks();
}

void Connection::ForwardReleasedBlocks() {
  // Stops at the first block still lent. With A, B and C queued, releasing B passes nothing on;
  // releasing A then passes A and B, and C waits.
  while (!blocks_.empty() && blocks_.front().released) {
    Block& head = blocks_.front();
    OwnedBytes bytes = Within(std::move(head.bytes), head.record.length);
    // A filter drops a block by setting its length to 0; the block then leaves the queue without a
    // sink call.
    if (!bytes.empty()) sink_.PassToApplication(std::move(bytes));
    blocks_.pop_front();
  }
}

std::uint32_t Connection::Send(std::span<const std::uint8_t> request) {
  const coredriver::SendSlot slot = registration_ ? registration_->descriptor->send : nullptr;
  if (!slot) {
    std::lock_guard guard(lock_);
    sink_.ToNetwork(request);
    return coredriver::kSendAsIs;
  }
  // The filter may keep the request after Send returns, when the caller's span may no longer be
  // valid, so it works on a copy. The filter can change these bytes in place or shorten the
  // buffer's length.
  auto held = std::make_unique<HeldSend>();
  held->bytes.assign(request.begin(), request.end());
  held->buffer.data = held->bytes.data();
  held->buffer.length = static_cast<std::uint32_t>(held->bytes.size());
  held->record.connection = handle();
  held->record.buffer = &held->buffer;
  coredriver::SendRecord* record = &held->record;
  {
    std::lock_guard guard(lock_);
    sends_.push_back(std::move(held));
  }
  core_.Lend(record, LentKind::kSend, shared_from_this());
  coredriver::CoreRegistration* r = registration_.get();
  const std::uint32_t result = slot(r, handle(), record, &context_);
  // On kPending the request stays in sends_ until SendReleased. Held requests go out in the order
  // they are released, unlike received blocks, and a later request may overtake them.
  if (result != kPending && core_.Take(record, LentKind::kSend)) {
    std::lock_guard guard(lock_);
    const auto found = std::find_if(sends_.begin(), sends_.end(), [&](const auto& s) { return &s->record == record; });
    // Every result but "answered" sends the request as the filter left it.
    if (result != coredriver::kSendAnswered) sink_.ToNetwork(Within((*found)->bytes, (*found)->buffer.length));
    sends_.erase(found);
  }
  return result;
}

void Connection::SendReleased(coredriver::SendRecord* record) {
  std::lock_guard guard(lock_);
  const auto found = std::find_if(sends_.begin(), sends_.end(), [&](const auto& s) { return &s->record == record; });
  // A record that is no longer held is ignored.
  if (found == sends_.end()) return;
  sink_.ToNetwork(Within((*found)->bytes, (*found)->buffer.length));
  sends_.erase(found);
}

void Connection::Reply(std::span<const std::uint8_t> bytes) {
  std::lock_guard guard(lock_);
  sink_.ReplyToApplication(bytes);
}

std::uint32_t Connection::PendingCall(coredriver::PendingSlot slot, CoreRequest::Kind kind) {
  // Without a slot nothing can hold the operation up, so it is recorded as done at once.
  if (!slot) {
    RequestDone(kind);
    return kStatusSuccess;
  }
  auto request = std::make_unique<CoreRequest>(CoreRequest{kind});
  CoreRequest* raw = request.get();
  {
    std::lock_guard guard(lock_);
    requests_.push_back(std::move(request));
  }
  // Take has to name the same kind as Lend, so the kind is worked out once for both.
  const LentKind lent = kind == CoreRequest::Kind::kDisconnect ? LentKind::kDisconnect : LentKind::kFlush;
  core_.Lend(raw, lent, shared_from_this());
  coredriver::CoreRegistration* r = registration_.get();
  const std::uint32_t result = slot(r, handle(), raw, &context_);
  if (result != kPending && core_.Take(raw, lent)) RequestContinued(raw);
  return result;
}

void Connection::RequestContinued(CoreRequest* request) {
  // The kind is copied out because erasing destroys the request. The inner scope gives up lock_
  // before RequestDone, which locks it again; std::mutex is not recursive.
  CoreRequest::Kind kind;
  {
    std::lock_guard guard(lock_);
    const auto found =
        std::find_if(requests_.begin(), requests_.end(), [&](const auto& q) { return q.get() == request; });
    if (found == requests_.end()) return;
    kind = (*found)->kind;
    requests_.erase(found);
  }
  RequestDone(kind);
}

void Connection::RequestDone(CoreRequest::Kind kind) {
  std::lock_guard guard(lock_);
  if (kind == CoreRequest::Kind::kDisconnect)
    disconnect_completed_ = true;
  else
    ++flushes_completed_;
}

std::uint32_t Connection::Disconnect() {
  return PendingCall(registration_ ? registration_->descriptor->disconnect : nullptr,
                     CoreRequest::Kind::kDisconnect);
}

std::uint32_t Connection::FlushReceiveQueue() {
  return PendingCall(registration_ ? registration_->descriptor->flush_receive_queue : nullptr,
                     CoreRequest::Kind::kFlush);
}

std::uint32_t Connection::FlushSendQueue() {
  const coredriver::FlushSendSlot slot = registration_ ? registration_->descriptor->flush_send_queue : nullptr;
  if (!slot) return kStatusSuccess;
  coredriver::CoreRegistration* r = registration_.get();
  // The request argument is null: nothing is lent, so there is no later completion and the slot's
  // result is final.
  return slot(r, handle(), nullptr, &context_);
}

std::uint32_t Connection::Close() {
  const coredriver::CloseSlot slot = registration_ ? registration_->descriptor->close : nullptr;
  // exchange returns the previous value, so of several threads closing at once just one goes on to
  // the filter. The others get kStatusSuccess without waiting for it.
  if (!slot || closed_.exchange(true)) return kStatusSuccess;
  // Prompts raised for it are settled while the filter still knows the connection.
  core_.alerts().ConnectionClosed(handle());
  coredriver::CoreRegistration* r = registration_.get();
  return slot(r, handle(), &context_);
}

std::size_t Connection::lent_blocks() const {
  std::lock_guard guard(lock_);
  return static_cast<std::size_t>(
      std::count_if(blocks_.begin(), blocks_.end(), [](const auto& b) { return !b.released; }));
}

std::size_t Connection::queued_bytes() const {
  std::lock_guard guard(lock_);
  std::size_t bytes = 0;
  // Counts blocks that are released but wait behind a lent one, which lent_blocks leaves out. With
  // blocks of 100 and 50 bytes and the second released, this gives 150 and lent_blocks gives 1.
  // Sizes are those received, even if the filter has shortened a record.
  for (const auto& b : blocks_) bytes += b.bytes.size();
  return bytes;
}

std::size_t Connection::held_sends() const {
  std::lock_guard guard(lock_);
  // Includes a request whose slot is still running, since Send stores it before the call.
  return sends_.size();
}

bool Connection::disconnect_completed() const {
  std::lock_guard guard(lock_);
  return disconnect_completed_;
}

std::size_t Connection::flushes_completed() const {
  std::lock_guard guard(lock_);
  return flushes_completed_;
}

}  // namespace kestrel::vexdrv
