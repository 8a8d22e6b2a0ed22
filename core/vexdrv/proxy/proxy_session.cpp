#include "vexdrv/proxy/proxy_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "coredriver/filter_results.h"
#include "vexdrv/proxy/original_destination.h"

namespace kestrel::vexdrv::proxy {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Replies go out in pieces as the filter releases them: without this the
// last piece of each waits for the client's delayed acknowledgement.
void SetNoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Closing fd will reset the connection instead of half-closing it, which
// would leave it half open in the kernel for as long as the peer keeps its side.
void ResetOnClose(int fd) {
  const linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

constexpr std::size_t kLingerLimit = 1024 * 1024;
// A server's data is read in blocks of the small size until a read fills
// one: a streamed body then goes in large blocks, with fewer reads, filter
// calls and writes for the same bytes.
constexpr std::size_t kServerReadSize = 64 * 1024;
constexpr std::size_t kStreamReadSize = 256 * 1024;
constexpr std::string_view kTunnelEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

const sockaddr_in& Ipv4(const sockaddr_storage& address) { return reinterpret_cast<const sockaddr_in&>(address); }

std::uint16_t PortOf(const sockaddr_storage& address) {
  return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                             : Ipv4(address).sin_port);
}

}  // namespace

Session::Session(SessionHost& host, std::uint64_t id, FilterCore& core, const ProxyConfig& config, SinkYard& yard,
                 base::UniqueFd client, const sockaddr_storage& local, const sockaddr_storage& peer)
    : host_(host), id_(id), core_(core), config_(config), yard_(yard), client_(std::move(client)), local_(local), peer_(peer) {}

Session::~Session() {
  DropUpstream();
  if (client_.valid()) host_.Forget(client_.get());
}

void Session::Start() {
  SetNoDelay(client_.get());
  // Accepted on a transparent listener?
  const std::uint16_t local_port = PortOf(local_);
  transparent_ = (local_.ss_family == AF_INET && local_port == config_.transparent_port && local_port != 0) ||
                 (local_.ss_family == AF_INET6 && local_port == config_.transparent_port_ipv6 && local_port != 0);
  if (!transparent_) {
    owner_query_ = OwnerQuery{local_, peer_};
  } else if (OriginalDestination(client_.get(), &original_, &original_length_)) {
    char text[INET6_ADDRSTRLEN] = "";
    // The client's socket names the original destination as its peer.
    owner_query_ = OwnerQuery{original_, peer_};
    if (original_.ss_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(original_).sin6_addr, text, sizeof text);
      original_authority_.append("[").append(text).append("]");
    } else {
      inet_ntop(AF_INET, &Ipv4(original_).sin_addr, text, sizeof text);
      original_authority_.append(text);
    }
    original_authority_.append(":").append(std::to_string(OriginalPort()));
  } else {
    original_length_ = 0;
  }
  Update();
}

std::uint16_t Session::OriginalPort() const { return PortOf(original_); }

void Session::DropUpstream() {
  // A server still working on a request is told at once; one that hangs
  // would never read a half-close.
  const bool unanswered = response_deadline_.has_value();
  response_deadline_.reset();
  if (!upstream_) return;
  if (upstream_->connection) {
    upstream_->connection->Close();
    yard_.Retire(upstream_->sink, upstream_->connection);
  }
  if (upstream_->fd.valid()) {
    host_.Forget(upstream_->fd.get());
    if (unanswered) ResetOnClose(upstream_->fd.get());
  }
  upstream_.reset();
}

void Session::Fail(int code, const char* reason) {
  const std::string reply = "HTTP/1.1 " + std::to_string(code) + " " + reason +
                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  DropUpstream();
  to_client_->Append(Bytes(reply));
  phase_ = Phase::kClosing;
}

void Session::OnClient(std::uint32_t events) {
  // Gone both ways: nothing more can be read or written.
  if (events & (EPOLLHUP | EPOLLERR)) {
    finished_ = true;
    return;
  }
  if (events & EPOLLOUT) {
    if (!to_client_->WriteTo(client_.get())) {
      finished_ = true;
      return;
    }
  }
  if (events & EPOLLIN) {
    char buffer[64 * 1024];
    const ssize_t n = ::recv(client_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      from_client_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      client_eof_ = true;
    }
  }
  if (phase_ == Phase::kClosing) {
    // Input after a refusal is dropped, up to a bound.
    discarded_ += from_client_.size();
    from_client_.clear();
    if (discarded_ > kLingerLimit) finished_ = true;
  }
  Process();
}

void Session::OnUpstream(std::uint32_t events) {
  if (!upstream_) return;
  if (!upstream_->connected) {
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(upstream_->fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
      Fail(502, "Bad Gateway");
    } else {
      Connected();
    }
    Process();
    return;
  }
  if ((events & EPOLLOUT) && !upstream_->out->WriteTo(upstream_->fd.get())) upstream_->eof = true;
  if (!upstream_->eof && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
    // Read straight into the block that the filter is lent and the client
    // socket is written from; a short read is copied into a block of its
    // size, and the loop keeps its block for the next read.
    const std::size_t size = upstream_->read_size;
    OwnedBytes& read = host_.ReadBlock(size);
    const ssize_t n = ::recv(upstream_->fd.get(), read.data(), size, MSG_DONTWAIT);
    if (n > 0) {
      response_deadline_.reset();
      read.resize(static_cast<std::size_t>(n));
      if (read.size() == size) upstream_->read_size = kStreamReadSize;
      OwnedBytes block;
      if (read.size() * 4 < size) {
        block = OwnedBytes::CopyOf(read.span());
        upstream_->read_size = kServerReadSize;
      } else {
        block = std::move(read);
      }
      if (Filtered())
        upstream_->connection->Receive(std::move(block));
      else
        to_client_->Append(std::move(block));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      upstream_->eof = true;
      if (Filtered()) upstream_->connection->Disconnect();
    }
  }
  Process();
}

void Session::OnWake() {
  if (lookup_) TakeLookup();
  Process();
}

void Session::OnTime(Clock::time_point now) {
  const std::optional<Clock::time_point> due = deadline();
  if (!due || now < *due) return;
  if (phase_ == Phase::kClosing) {
    // The client never closed its side after ours was shut.
    ResetOnClose(client_.get());
    finished_ = true;
    return;
  }
  Fail(504, "Gateway Timeout");
  Process();
}

std::optional<Clock::time_point> Session::deadline() const {
  if (finished_) return std::nullopt;
  if (phase_ == Phase::kConnecting) return connect_deadline_;
  if (phase_ == Phase::kClosing) return client_shut_ ? std::optional(linger_deadline_) : std::nullopt;
  return response_deadline_;
}

void Session::Process() {
  while (!finished_) {
    const bool progressed = phase_ == Phase::kHead ? ProcessHead() : phase_ == Phase::kBody ? ProcessBody() : false;
    if (!progressed) break;
  }
  if (phase_ == Phase::kTunnel && !from_client_.empty()) ForwardToServer(from_client_.size());
  Flush();
  Update();
}

void Session::Flush() {
  // Written at once rather than on the next round of the loop: most replies
  // then never wait for the socket to be watched for writing.
  if (!finished_ && to_client_->size() > 0 && !to_client_->WriteTo(client_.get())) finished_ = true;
  if (upstream_ && upstream_->connected && !upstream_->eof && upstream_->out->size() > 0 &&
      !upstream_->out->WriteTo(upstream_->fd.get()))
    upstream_->eof = true;
}

bool Session::ProcessHead() {
  // A request held by the filter goes out before anything that follows it.
  if (Filtered() && upstream_->connection->held_sends() > 0) return false;
  const std::size_t size = HeadSize(from_client_);
  if (size == 0) {
    if (from_client_.size() >= kMaxHeadSize) Fail(431, "Request Header Fields Too Large");
    return false;
  }
  if (size > kMaxHeadSize) {
    Fail(431, "Request Header Fields Too Large");
    return false;
  }
  std::optional<RequestHead> head = ParseRequestHead(std::string_view(from_client_).substr(0, size), original_authority_);
  if (!head) {
    Fail(400, "Bad Request");
    return false;
  }
  // Whatever the head names, a redirected connection goes where it was headed.
  if (transparent_) head->port = OriginalPort();
  from_client_.erase(0, size);
  if (!head->tunnel && upstream_ && !upstream_->eof && upstream_->host == head->host &&
      upstream_->port == head->port) {
    head_ = std::move(head);
    SendHead();
    return true;
  }
  DropUpstream();
  Connect(std::move(*head));
  return false;
}

bool Session::ProcessBody() {
  if (Filtered() && upstream_->connection->held_sends() > 0) return false;
  if (from_client_.empty()) return false;
  std::size_t used = 0;
  if (chunked_) {
    if (!chunked_->Consume(from_client_, &used)) {
      Fail(400, "Bad Request");
      return false;
    }
    if (chunked_->done()) {
      chunked_.reset();
      phase_ = Phase::kHead;
    }
  } else {
    used = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, from_client_.size()));
    body_left_ -= used;
    if (body_left_ == 0) phase_ = Phase::kHead;
  }
  if (discard_body_)
    from_client_.erase(0, used);
  else
    ForwardToServer(used);
  return true;
}

void Session::ForwardToServer(std::size_t count) {
  upstream_->out->Append(Bytes(std::string_view(from_client_).substr(0, count)));
  from_client_.erase(0, count);
}

void Session::Connect(RequestHead head) {
  head_ = std::move(head);
  phase_ = Phase::kConnecting;
  connect_deadline_ = Clock::now() + std::chrono::milliseconds(config_.connect_timeout_ms);
  if (!transparent_) {
    lookup_ = config_.resolvers->Resolve(head_->host, head_->port, host_.Waker(id_), std::exchange(owner_query_, {}));
    return;
  }
  if (original_length_ == 0 || Looped()) {
    Fail(502, "Bad Gateway");
    return;
  }
  if (owner_query_) {
    lookup_ = config_.resolvers->Resolve({}, 0, host_.Waker(id_), std::exchange(owner_query_, {}));
    return;
  }
  Dial(original_, original_length_);
}

void Session::TakeLookup() {
  Resolved answer;
  if (!lookup_->Take(&answer)) return;
  lookup_.reset();
  if (answer.owner) owner_ = std::move(*answer.owner);
  if (phase_ != Phase::kConnecting || upstream_) return;  // given up meanwhile
  if (transparent_) {
    Dial(original_, original_length_);
    return;
  }
  if (!answer.found) {
    Fail(502, "Bad Gateway");
    return;
  }
  Dial(answer.address, answer.length);
}

bool Session::Looped() const {
  const std::uint16_t port = OriginalPort();
  if (port != config_.proxy_port && port != config_.transparent_port && port != config_.transparent_port_ipv6)
    return false;
  if (original_.ss_family == AF_INET6) {
    const in6_addr& address = reinterpret_cast<const sockaddr_in6&>(original_).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address);
  }
  const auto& original = reinterpret_cast<const sockaddr_in&>(original_);
  const bool loopback = (ntohl(original.sin_addr.s_addr) >> 24) == 127;
  return loopback || original.sin_addr.s_addr == Ipv4(local_).sin_addr.s_addr || original.sin_addr.s_addr == INADDR_ANY;
}

void Session::Dial(const sockaddr_storage& address, socklen_t length) {
  auto upstream = std::make_unique<Upstream>();
  upstream->host = head_->host;
  upstream->port = head_->port;
  upstream->read_size = kServerReadSize;
  if (address.ss_family == AF_INET) upstream->address = reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr;
  upstream->fd.Reset(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  // Unmarked, our own connection would be redirected back to us.
  const bool marked = config_.upstream_mark == 0 ||
                      (upstream->fd.valid() && setsockopt(upstream->fd.get(), SOL_SOCKET, SO_MARK, &config_.upstream_mark,
                                                          sizeof config_.upstream_mark) == 0);
  if (!upstream->fd.valid() || !marked) {
    Fail(502, "Bad Gateway");
    return;
  }
  SetNoDelay(upstream->fd.get());
  const int result = ::connect(upstream->fd.get(), reinterpret_cast<const sockaddr*>(&address), length);
  if (result != 0 && errno != EINPROGRESS) {
    Fail(502, "Bad Gateway");
    return;
  }
  upstream_ = std::move(upstream);
  if (result == 0) Connected();
}

void Session::Connected() {
  upstream_->connected = true;
  if (head_->tunnel) {
    head_.reset();
    to_client_->Append(Bytes(kTunnelEstablished));
    phase_ = Phase::kTunnel;
    return;
  }
  ConnectionInfo info;
  info.local_port = PortOf(peer_);
  info.remote_port = upstream_->port;
  info.local_address = peer_.ss_family == AF_INET ? Ipv4(peer_).sin_addr.s_addr : 0;  // 0 for IPv6, as in the connection table
  info.remote_address = upstream_->address;
  info.process_id = owner_.process_id;
  info.image_name = owner_.program;
  upstream_->sink = std::make_shared<SessionSink>(to_client_, upstream_->out, host_.Waker(id_));
  upstream_->connection = core_.OpenConnection(std::move(info), *upstream_->sink);
  SendHead();
}

void Session::SendHead() {
  const RequestHead head = std::move(*head_);
  head_.reset();
  const std::uint32_t result = upstream_->connection->Send(Bytes(head.upstream_head));
  discard_body_ = result == coredriver::kSendAnswered;
  if (!discard_body_ && !response_deadline_)
    response_deadline_ = Clock::now() + std::chrono::milliseconds(config_.response_timeout_ms);
  body_left_ = head.body == BodyKind::kLength ? head.content_length : 0;
  if (head.body == BodyKind::kChunked) chunked_.emplace();
  phase_ = head.body == BodyKind::kNone ? Phase::kHead : Phase::kBody;
}

void Session::Update() {
  if (finished_) return;
  // The server ended: what it sent (and the filter let go) reaches the client, then both close.
  // Before the buffers are measured: closing the core connection may still release bytes.
  if (upstream_ && upstream_->eof && phase_ != Phase::kConnecting &&
      !(Filtered() && upstream_->connection->lent_blocks() > 0)) {
    DropUpstream();
    phase_ = Phase::kClosing;
  }
  const std::size_t client_pending = to_client_->size();
  const std::size_t server_pending = upstream_ ? upstream_->out->size() : 0;
  if (phase_ == Phase::kClosing && client_pending == 0) {
    if (client_eof_) {
      finished_ = true;
      return;
    }
    // Half-closed, then drained: closing with unread input would reset the
    // connection and could lose the reply on its way.
    if (!client_shut_) {
      ::shutdown(client_.get(), SHUT_WR);
      client_shut_ = true;
      linger_deadline_ = Clock::now() + std::chrono::milliseconds(config_.linger_timeout_ms);
    }
  }
  if (client_eof_ && phase_ != Phase::kClosing) {
    // A client that closes has given up on its request (a half-closed one
    // looks the same and is rare outside tunnels): the upstream goes at once
    // rather than when the server is done. A tunnel passes the half-close on.
    if (phase_ != Phase::kTunnel || !upstream_) {
      finished_ = true;
      return;
    }
    if (!upstream_->shut && server_pending == 0) {
      ::shutdown(upstream_->fd.get(), SHUT_WR);
      upstream_->shut = true;
    }
  }
  const bool read_client =
      !client_eof_ && phase_ != Phase::kConnecting &&
      (phase_ == Phase::kClosing ? client_shut_
                                 : server_pending < config_.buffer_limit && from_client_.size() < kMaxHeadSize);
  host_.Watch(id_, client_.get(), false, (read_client ? EPOLLIN : 0u) | (client_pending ? EPOLLOUT : 0u));
  if (!upstream_) return;
  if (!upstream_->connected) {
    host_.Watch(id_, upstream_->fd.get(), true, EPOLLOUT);
    return;
  }
  if (upstream_->eof) {
    host_.Forget(upstream_->fd.get());
    return;
  }
  const bool read_server = client_pending < config_.buffer_limit &&
                           (!Filtered() || upstream_->connection->queued_bytes() < config_.filter_hold_limit);
  host_.Watch(id_, upstream_->fd.get(), true, (read_server ? EPOLLIN : 0u) | (server_pending ? EPOLLOUT : 0u));
}

}  // namespace kestrel::vexdrv::proxy
