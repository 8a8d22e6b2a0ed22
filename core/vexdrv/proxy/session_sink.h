// Where the data of a proxied connection waits for its socket: buffers
// filled from any thread (the filter releases from wherever it likes) and
// drained by the event loop, the sink of a core connection that fills them,
// and the yard that keeps a finished session's sinks while the core still
// holds their connections.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "vexdrv/connection_sink.h"
#include "vexdrv/core_connection.h"
#include "vexdrv/owned_bytes.h"

namespace kestrel::vexdrv::proxy {

// Bytes waiting for one socket; filled from any thread, drained by the loop.
// Blocks handed over whole are queued as they are and written with one
// gathering write; copied bytes fill the room left in the last block.
class OutBuffer {
 public:
  // Both answer whether the buffer was empty before.
  bool Append(std::span<const std::uint8_t> bytes);
  bool Append(OwnedBytes bytes);
  std::size_t size() const;
  // Writes what the socket takes; false on a write error.
  bool WriteTo(int fd);

 private:
  void CopyIn(std::span<const std::uint8_t> bytes);

  mutable std::mutex lock_;
  std::deque<OwnedBytes> blocks_;
  std::size_t start_ = 0;  // written bytes of the first block
  std::size_t size_ = 0;   // bytes not written yet
};

// The sink of one core connection. Detached when its session ends: what a
// filter releases later is dropped.
class SessionSink : public ConnectionSink {
 public:
  SessionSink(std::shared_ptr<OutBuffer> to_client, std::shared_ptr<OutBuffer> to_server, std::function<void()> wake);
  void Detach();

  void ToApplication(std::span<const std::uint8_t> bytes) override;
  void PassToApplication(OwnedBytes bytes) override;
  void ReplyToApplication(std::span<const std::uint8_t> bytes) override;
  void ToNetwork(std::span<const std::uint8_t> bytes) override;

 private:
  // The loop is woken only when a buffer stops being empty: while it holds
  // bytes the loop is already set to write them.
  template <typename Bytes>
  void Deliver(OutBuffer& out, Bytes bytes);

  std::mutex lock_;
  bool attached_ = true;
  std::shared_ptr<OutBuffer> to_client_;
  std::shared_ptr<OutBuffer> to_server_;
  std::function<void()> wake_;
};

// Keeps detached sinks until the core has let go of their connections.
class SinkYard {
 public:
  void Retire(std::shared_ptr<SessionSink> sink, std::weak_ptr<Connection> connection);
  void Purge();

 private:
  std::mutex lock_;
  std::vector<std::pair<std::shared_ptr<SessionSink>, std::weak_ptr<Connection>>> retired_;
};

}  // namespace kestrel::vexdrv::proxy
