/*
 * Queues bytes for a socket under a lock and writes them out without blocking. A SessionSink
 * passes what it is given to one of two OutBuffers and calls wake when that buffer was empty
 * before; WriteTo then gathers the blocks into sendmsg calls until the buffer is empty or the
 * socket takes no more. Locks are taken in the order sink, then buffer. A detached sink drops what
 * it gets, and SinkYard holds on to it until its Connection has gone.
 */
#include "vexdrv/proxy/session_sink.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrel::vexdrv::proxy {

namespace {

// Copied bytes that follow others go into blocks of at least this size; the
// first bytes of an empty buffer (most often all it gets: one request head,
// one reply) into a block of their size.
constexpr std::size_t kCopyBlockSize = 16 * 1024;
// Blocks taken whole are written from in one call.
constexpr int kMaxGather = 64;

}  // namespace

// The caller holds lock_ and adjusts size_ itself. A 300-byte head put into an empty buffer asks
// for a block of 300; if 200 more bytes then find no room there, they open a block of 16384 that
// later copies go on filling.
void OutBuffer::CopyIn(std::span<const std::uint8_t> bytes) {
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < bytes.size())
    blocks_.emplace_back(blocks_.empty() ? bytes.size() : std::max(bytes.size(), kCopyBlockSize));
  OwnedBytes& last = blocks_.back();
  std::memcpy(last.data() + last.size(), bytes.data(), bytes.size());
  last.resize(last.size() + bytes.size());
}

bool OutBuffer::Append(std::span<const std::uint8_t> bytes) {
  std::lock_guard guard(lock_);
  // True tells the caller to wake the writer. A buffer that still holds bytes had its wake when
  // the first of them came.
  const bool was_empty = size_ == 0;
  if (!bytes.empty()) CopyIn(bytes);
  size_ += bytes.size();
  return was_empty;
}

bool OutBuffer::Append(OwnedBytes bytes) {
  std::lock_guard guard(lock_);
  const bool was_empty = size_ == 0;
  if (bytes.empty()) return was_empty;
  size_ += bytes.size();
  // A short block is copied, so that few bytes never pin a large buffer.
  if (bytes.size() * 4 < bytes.capacity())
    CopyIn(bytes.span());
  else
    blocks_.push_back(std::move(bytes));
  return was_empty;
}

std::size_t OutBuffer::size() const {
  std::lock_guard guard(lock_);
  return size_;
}

bool OutBuffer::WriteTo(int fd) {
  std::lock_guard guard(lock_);
  while (size_ > 0) {
    iovec pieces[kMaxGather];
    int count = 0;
    // Only the front block can be partly sent: start_ counts its bytes already written, and the
    // blocks after it are taken from their beginning.
    std::size_t skip = start_;
    for (auto block = blocks_.begin(); block != blocks_.end() && count < kMaxGather; ++block, skip = 0)
      pieces[count++] = {block->data() + skip, block->size() - skip};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // The socket is full. The rest stays queued and the result is still true, so size() tells
    // whether anything is left to write.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return false;
    std::size_t written = static_cast<std::size_t>(n);
    size_ -= written;
    // With start_ at 100 in a front block of 300 and 250 bytes written, 200 finish that block and
    // the other 50 become start_ in the next one, if it is longer than that.
    while (written > 0) {
      const std::size_t left = blocks_.front().size() - start_;
      if (written < left) {
        start_ += written;
        break;
      }
      written -= left;
      blocks_.pop_front();
      start_ = 0;
    }
  }
  return true;
}

SessionSink::SessionSink(std::shared_ptr<OutBuffer> to_client, std::shared_ptr<OutBuffer> to_server,
                         std::function<void()> wake)
    : to_client_(std::move(to_client)), to_server_(std::move(to_server)), wake_(std::move(wake)) {}

void SessionSink::Detach() {
  // Waits for a delivery in progress, its wake included, so that neither buffer nor wake is used
  // through this sink once Detach returns.
  std::lock_guard guard(lock_);
  attached_ = false;
}

template <typename Bytes>
void SessionSink::Deliver(OutBuffer& out, Bytes bytes) {
  std::lock_guard guard(lock_);
  if (!attached_) return;
  // wake_ runs under the sink's lock, so it must not call back into this sink.
  if (out.Append(std::move(bytes))) wake_();
}

void SessionSink::ToApplication(std::span<const std::uint8_t> bytes) { Deliver(*to_client_, bytes); }
void SessionSink::PassToApplication(OwnedBytes bytes) { Deliver(*to_client_, std::move(bytes)); }
void SessionSink::ReplyToApplication(std::span<const std::uint8_t> bytes) { Deliver(*to_client_, bytes); }
void SessionSink::ToNetwork(std::span<const std::uint8_t> bytes) { Deliver(*to_server_, bytes); }

void SinkYard::Retire(std::shared_ptr<SessionSink> sink, std::weak_ptr<Connection> connection) {
  sink->Detach();
  std::lock_guard guard(lock_);
  retired_.emplace_back(std::move(sink), std::move(connection));
}

void SinkYard::Purge() {
  std::lock_guard guard(lock_);
  // The weak pointer lets the yard see that a Connection has gone without keeping it alive itself;
  // until then the sink stays here, detached.
  std::erase_if(retired_, [](const auto& entry) { return entry.second.expired(); });
}

}  // namespace kestrel::vexdrv::proxy
