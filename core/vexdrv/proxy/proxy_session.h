// One client connection of the proxy, driven by the event loop that owns
// it: reads request heads, connects upstream (a new core connection for
// every change of target), hands heads to the filter and server data to the
// filter as it arrives, streams request bodies, tunnels CONNECT. What the
// filter releases arrives through the sink from any thread; the loop is
// woken to write it out.
#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "vexdrv/filter_core.h"
#include "vexdrv/owned_bytes.h"
#include "vexdrv/proxy/http_head.h"
#include "vexdrv/proxy/proxy_config.h"
#include "vexdrv/proxy/resolver_pool.h"
#include "vexdrv/proxy/session_sink.h"
#include "vexdrv/proxy/socket_owner.h"

namespace kestrel::vexdrv::proxy {

using Clock = std::chrono::steady_clock;

// What the loop offers a session to watch its sockets and wake it.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // Watches fd of session `id` for the events (EPOLLIN/EPOLLOUT).
  virtual void Watch(std::uint64_t id, int fd, bool upstream, std::uint32_t events) = 0;
  virtual void Forget(int fd) = 0;
  // Wakes session `id` on its loop; callable from any thread.
  virtual std::function<void()> Waker(std::uint64_t id) = 0;
  // The block a server's data is read into, `capacity` bytes of room: a
  // session moves it along when it keeps a read whole and copies a short
  // read out of it, so that the next read finds it again.
  virtual OwnedBytes& ReadBlock(std::size_t capacity) = 0;
};

class Session {
 public:
  Session(SessionHost& host, std::uint64_t id, FilterCore& core, const ProxyConfig& config, SinkYard& yard, base::UniqueFd client,
          const sockaddr_storage& local, const sockaddr_storage& peer);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Start();
  void OnClient(std::uint32_t events);
  void OnUpstream(std::uint32_t events);
  // Data released from elsewhere, or a held request let go.
  void OnWake();
  // Ends a connect or an answer that took too long, or a client that
  // lingers after its connection was closed for writing.
  void OnTime(Clock::time_point now);
  // When OnTime is next due; nothing while no timer runs.
  std::optional<Clock::time_point> deadline() const;
  bool finished() const { return finished_; }

 private:
  enum class Phase { kHead, kConnecting, kBody, kTunnel, kClosing };
  struct Upstream {
    base::UniqueFd fd;
    std::string host;
    std::uint16_t port = 0;
    std::uint32_t address = 0;  // IPv4 in network order, 0 for others
    std::shared_ptr<OutBuffer> out = std::make_shared<OutBuffer>();
    std::shared_ptr<SessionSink> sink;
    std::shared_ptr<Connection> connection;
    std::size_t read_size = 0;  // of the next read, larger while a body streams
    bool connected = false;
    bool eof = false;
    bool shut = false;
  };

  void Process();
  // Writes what waits for either socket.
  void Flush();
  bool ProcessHead();
  bool ProcessBody();
  // Resolves the target (off the loop), or takes the original destination
  // of a redirected connection; the connect timeout covers both.
  void Connect(RequestHead head);
  void TakeLookup();
  void Dial(const sockaddr_storage& address, socklen_t length);
  // A redirected connection headed for one of our own listeners.
  bool Looped() const;
  std::uint16_t OriginalPort() const;
  void Connected();
  void SendHead();
  void ForwardToServer(std::size_t count);
  void DropUpstream();
  void Fail(int code, const char* reason);
  void Update();
  bool Filtered() const { return upstream_ && upstream_->connection && upstream_->connection->filtered(); }

  SessionHost& host_;
  const std::uint64_t id_;
  FilterCore& core_;
  const ProxyConfig& config_;
  SinkYard& yard_;
  base::UniqueFd client_;
  sockaddr_storage local_{};  // of the client connection, IPv4 or IPv6
  sockaddr_storage peer_{};
  SocketOwner owner_;
  std::shared_ptr<OutBuffer> to_client_ = std::make_shared<OutBuffer>();
  std::string from_client_;
  std::unique_ptr<Upstream> upstream_;
  Phase phase_ = Phase::kHead;
  std::optional<RequestHead> head_;       // the request waiting for its upstream
  std::uint64_t body_left_ = 0;
  std::optional<ChunkedBody> chunked_;
  bool discard_body_ = false;             // the filter answered the request itself
  bool client_eof_ = false;
  bool client_shut_ = false;              // our side of the client connection is closed
  std::size_t discarded_ = 0;             // client input dropped while closing
  bool finished_ = false;
  Clock::time_point connect_deadline_{};
  std::unique_ptr<Lookup> lookup_;        // the target's name being resolved
  bool transparent_ = false;              // came through the redirect rules
  sockaddr_storage original_{};           // where it was headed, length 0 when unknown
  socklen_t original_length_ = 0;
  std::string original_authority_;        // the Host of a request that names none
  std::optional<Clock::time_point> response_deadline_;  // a forwarded request with no byte of an answer yet
  Clock::time_point linger_deadline_{};                 // set when the client side is shut
  std::optional<OwnerQuery> owner_query_;  // the program still to be found, by the first connect's lookup
};

}  // namespace kestrel::vexdrv::proxy
