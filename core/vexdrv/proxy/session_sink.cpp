#include "vexdrv/proxy/session_sink.h"

#include <sys/socket.h>

#include <cerrno>

namespace kestrel::vexdrv::proxy {

void OutBuffer::Append(std::span<const std::uint8_t> bytes) {
  std::lock_guard guard(lock_);
  bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::size_t OutBuffer::size() const {
  std::lock_guard guard(lock_);
  return bytes_.size() - start_;
}

bool OutBuffer::WriteTo(int fd) {
  std::lock_guard guard(lock_);
  while (start_ < bytes_.size()) {
    const ssize_t n = ::send(fd, bytes_.data() + start_, bytes_.size() - start_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      start_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return false;
    }
  }
  // Compacted only when half is written, so a slow reader costs no quadratic copying.
  if (start_ == bytes_.size()) {
    bytes_.clear();
    start_ = 0;
  } else if (start_ > bytes_.size() / 2) {
    bytes_.erase(0, start_);
    start_ = 0;
  }
  return true;
}

SessionSink::SessionSink(std::shared_ptr<OutBuffer> to_client, std::shared_ptr<OutBuffer> to_server,
                         std::function<void()> wake)
    : to_client_(std::move(to_client)), to_server_(std::move(to_server)), wake_(std::move(wake)) {}

void SessionSink::Detach() {
  std::lock_guard guard(lock_);
  attached_ = false;
}

void SessionSink::Deliver(OutBuffer& out, std::span<const std::uint8_t> bytes) {
  std::lock_guard guard(lock_);
  if (!attached_) return;
  out.Append(bytes);
  wake_();
}

void SessionSink::ToApplication(std::span<const std::uint8_t> bytes) { Deliver(*to_client_, bytes); }
void SessionSink::ReplyToApplication(std::span<const std::uint8_t> bytes) { Deliver(*to_client_, bytes); }
void SessionSink::ToNetwork(std::span<const std::uint8_t> bytes) { Deliver(*to_server_, bytes); }

void SinkYard::Retire(std::shared_ptr<SessionSink> sink, std::weak_ptr<Connection> connection) {
  sink->Detach();
  std::lock_guard guard(lock_);
  retired_.emplace_back(std::move(sink), std::move(connection));
}

void SinkYard::Purge() {
  std::lock_guard guard(lock_);
  std::erase_if(retired_, [](const auto& entry) { return entry.second.expired(); });
}

}  // namespace kestrel::vexdrv::proxy
