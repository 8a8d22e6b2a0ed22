#include "vexdrv/proxy/proxy_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "coredriver/filter_results.h"

namespace kestrel::vexdrv::proxy {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr std::size_t kLingerLimit = 1024 * 1024;
constexpr std::string_view kTunnelEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

}  // namespace

Session::Session(SessionHost& host, std::uint64_t id, FilterCore& core, const ProxyConfig& config, SinkYard& yard,
                 base::UniqueFd client, const sockaddr_in& local, const sockaddr_in& peer)
    : host_(host), id_(id), core_(core), config_(config), yard_(yard), client_(std::move(client)), local_(local), peer_(peer) {}

Session::~Session() {
  DropUpstream();
  if (client_.valid()) host_.Forget(client_.get());
}

void Session::Start() {
  owner_ = FindPeerOwner(local_, peer_);
  Update();
}

void Session::DropUpstream() {
  if (!upstream_) return;
  if (upstream_->connection) {
    upstream_->connection->Close();
    yard_.Retire(upstream_->sink, upstream_->connection);
  }
  if (upstream_->fd.valid()) host_.Forget(upstream_->fd.get());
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
    std::uint8_t buffer[64 * 1024];
    const ssize_t n = ::recv(upstream_->fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      const std::span<const std::uint8_t> block(buffer, static_cast<std::size_t>(n));
      if (Filtered())
        upstream_->connection->Receive(block);
      else
        to_client_->Append(block);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      upstream_->eof = true;
      if (Filtered()) upstream_->connection->Disconnect();
    }
  }
  Process();
}

void Session::OnWake() { Process(); }

void Session::OnTime(Clock::time_point now) {
  if (phase_ != Phase::kConnecting || now < connect_deadline_) return;
  Fail(504, "Gateway Timeout");
  Process();
}

std::optional<Clock::time_point> Session::deadline() const {
  if (phase_ != Phase::kConnecting) return std::nullopt;
  return connect_deadline_;
}

void Session::Process() {
  while (!finished_) {
    const bool progressed = phase_ == Phase::kHead ? ProcessHead() : phase_ == Phase::kBody ? ProcessBody() : false;
    if (!progressed) break;
  }
  if (phase_ == Phase::kTunnel && !from_client_.empty()) ForwardToServer(from_client_.size());
  Update();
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
  std::optional<RequestHead> head = ParseRequestHead(std::string_view(from_client_).substr(0, size));
  if (!head) {
    Fail(400, "Bad Request");
    return false;
  }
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
  auto upstream = std::make_unique<Upstream>();
  upstream->host = head.host;
  upstream->port = head.port;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (!config_.resolver(head.host, head.port, &address, &length)) {
    Fail(502, "Bad Gateway");
    return;
  }
  if (address.ss_family == AF_INET) upstream->address = reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr;
  upstream->fd.Reset(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!upstream->fd.valid()) {
    Fail(502, "Bad Gateway");
    return;
  }
  const int result = ::connect(upstream->fd.get(), reinterpret_cast<const sockaddr*>(&address), length);
  if (result != 0 && errno != EINPROGRESS) {
    Fail(502, "Bad Gateway");
    return;
  }
  upstream_ = std::move(upstream);
  head_ = std::move(head);
  phase_ = Phase::kConnecting;
  connect_deadline_ = Clock::now() + std::chrono::milliseconds(config_.connect_timeout_ms);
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
  info.local_port = ntohs(peer_.sin_port);
  info.remote_port = upstream_->port;
  info.local_address = peer_.sin_addr.s_addr;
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
  body_left_ = head.body == BodyKind::kLength ? head.content_length : 0;
  if (head.body == BodyKind::kChunked) chunked_.emplace();
  phase_ = head.body == BodyKind::kNone ? Phase::kHead : Phase::kBody;
}

void Session::Update() {
  if (finished_) return;
  const std::size_t client_pending = to_client_->size();
  const std::size_t server_pending = upstream_ ? upstream_->out->size() : 0;
  const bool lent = Filtered() && upstream_->connection->lent_blocks() > 0;
  // The server ended: what it sent (and the filter let go) reaches the client, then both close.
  if (upstream_ && upstream_->eof && !lent && phase_ != Phase::kConnecting) {
    DropUpstream();
    phase_ = Phase::kClosing;
  }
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
    }
  }
  if (client_eof_ && phase_ != Phase::kClosing) {
    if (!upstream_ || phase_ == Phase::kConnecting) {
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
