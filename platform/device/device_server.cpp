#include "device/device_server.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "device/wire_format.h"
#include "security/administrator.h"
#include "security/file_access.h"

namespace kestrel::device {

struct DeviceServer::Connection {
  // Held while the connection is served and while it is armed. One-shot
  // arming already keeps other workers away; the lock makes the hand-over
  // from one worker to the next an ordering that the memory model (and the
  // thread sanitizer, which does not follow epoll) can see.
  std::mutex serving;
  Caller caller;
  base::UniqueFd fd;
  std::vector<std::uint8_t> in;  // bytes read, from in_pos on not yet used
  std::size_t in_pos = 0;
  std::uint64_t skip = 0;         // input bytes of a request answered unread still to come
  std::vector<std::uint8_t> out;  // the answer being written, from out_pos on
  std::size_t out_pos = 0;

  std::size_t buffered() const { return in.size() - in_pos; }
  bool answer_pending() const { return out_pos < out.size(); }
};

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Process-wide, so that no two servers on one router share a client number.
std::atomic<ClientId> g_next_client{1};

err::Status FromErrno(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
      return err::kAccessDenied;
    case EADDRINUSE:
    case EEXIST:
      return err::kFileExists;
    case ENOENT:
    case ENOTDIR:
      return err::kPathNotFound;
    case ENAMETOOLONG:
      return err::kFilenameTooLong;
    default:
      return err::kGenFailure;
  }
}

// Writes what the socket takes; false when the peer is gone.
bool FlushAnswer(int fd, std::vector<std::uint8_t>& out, std::size_t& pos) {
  while (pos < out.size()) {
    ssize_t n = send(fd, out.data() + pos, out.size() - pos, MSG_NOSIGNAL);
    if (n > 0) {
      pos += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  out.clear();
  pos = 0;
  return true;
}

}  // namespace

DeviceServer::DeviceServer(const DeviceRouter& router, unsigned workers)
    : router_(router), worker_count_(std::max(1u, workers)) {}

DeviceServer::~DeviceServer() { Stop(); }

err::Status DeviceServer::Start(const std::filesystem::path& socket_path) {
  if (running()) return err::kAlreadyExists;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = socket_path.native();
  if (text.empty() || text.size() >= sizeof(addr.sun_path)) return err::kFilenameTooLong;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);

  struct stat st {};
  if (lstat(text.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return err::kFileExists;
    unlink(text.c_str());
  }

  listen_fd_.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listen_fd_.valid()) return FromErrno(errno);
  if (bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    err::Status status = FromErrno(errno);
    CloseAll();
    return status;
  }
  path_ = socket_path;
  if (lstat(text.c_str(), &st) == 0) {
    path_dev_ = st.st_dev;
    path_ino_ = st.st_ino;
  }
  // Nobody can connect before listen(), so the socket is never reachable
  // with the mode that bind() gave it.
  security::Owner root_owner;
  if (!security::ApplyAccess(path_, security::Access::kAllAccess) || !security::RootOwner(&root_owner)) {
    CloseAll();
    return err::kAccessDenied;
  }
  trust_ = {geteuid(), root_owner.gid};

  epoll_fd_.Reset(epoll_create1(EPOLL_CLOEXEC));
  stop_fd_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (listen(listen_fd_.get(), SOMAXCONN) != 0 || !epoll_fd_.valid() || !stop_fd_.valid()) {
    err::Status status = FromErrno(errno);
    CloseAll();
    return status;
  }
  // The stop event is level-triggered and never read, so every worker sees it.
  epoll_event stop_event{};
  stop_event.events = EPOLLIN;
  stop_event.data.ptr = &stop_tag_;
  epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, stop_fd_.get(), &stop_event);
  Arm(listen_fd_.get(), &listen_tag_, EPOLLIN, true);

  for (unsigned i = 0; i < worker_count_; ++i) workers_.emplace_back([this] { Work(); });
  return err::kSuccess;
}

void DeviceServer::Stop() {
  if (!running()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(stop_fd_.get(), &one, sizeof(one));
  for (auto& t : workers_) t.join();
  workers_.clear();
  CloseAll();
}

void DeviceServer::CloseAll() {
  std::unordered_map<Connection*, std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(connections_lock_);
    closing.swap(connections_);
  }
  for (const auto& [raw, c] : closing) router_.NotifyClosed(c->caller.client);
  closing.clear();
  listen_fd_.Reset();
  epoll_fd_.Reset();
  stop_fd_.Reset();
  if (!path_.empty()) {
    // Only our own socket: another server may have replaced it since.
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == path_dev_ && st.st_ino == path_ino_) unlink(path_.c_str());
    path_.clear();
  }
  path_dev_ = 0;
  path_ino_ = 0;
}

void DeviceServer::Arm(int fd, void* tag, std::uint32_t events, bool add) {
  epoll_event ev{};
  ev.events = events | EPOLLONESHOT | EPOLLRDHUP;
  ev.data.ptr = tag;
  epoll_ctl(epoll_fd_.get(), add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
}

void DeviceServer::Work() {
  for (;;) {
    epoll_event ev{};
    int n = epoll_wait(epoll_fd_.get(), &ev, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || ev.data.ptr == &stop_tag_) return;
    if (ev.data.ptr == &listen_tag_) {
      AcceptAll();
      Arm(listen_fd_.get(), &listen_tag_, EPOLLIN, false);
      continue;
    }
    auto* c = static_cast<Connection*>(ev.data.ptr);
    bool keep;
    {
      std::lock_guard lock(c->serving);
      const std::uint32_t next = Serve(*c);
      keep = next != 0;
      if (keep) Arm(c->fd.get(), c, next, false);
    }
    // Not armed, so no other worker can reach it.
    if (!keep) Drop(c);
  }
}

void DeviceServer::AcceptAll() {
  for (;;) {
    base::UniqueFd fd(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    security::Identity peer;
    if (!security::PeerIdentity(fd.get(), &peer)) continue;
    auto c = std::make_unique<Connection>();
    c->caller = {g_next_client++, security::IsTrustedBy(peer, trust_)};
    c->fd = std::move(fd);
    Connection* raw = c.get();
    std::lock_guard serving(raw->serving);
    {
      std::lock_guard lock(connections_lock_);
      connections_.emplace(raw, std::move(c));
    }
    Arm(raw->fd.get(), raw, EPOLLIN, true);
  }
}

void DeviceServer::Drop(Connection* c) {
  epoll_ctl(epoll_fd_.get(), EPOLL_CTL_DEL, c->fd.get(), nullptr);
  const ClientId id = c->caller.client;
  {
    std::lock_guard lock(connections_lock_);
    connections_.erase(c);
  }
  router_.NotifyClosed(id);
}

// The events to wait for next, or 0 to drop the connection.
std::uint32_t DeviceServer::Serve(Connection& c) {
  for (;;) {
    if (!FlushAnswer(c.fd.get(), c.out, c.out_pos)) return 0;
    if (c.answer_pending()) return EPOLLOUT;

    Step step = NextRequest(c);
    if (step == Step::kMalformed) return 0;
    if (step == Step::kAnswered) continue;

    // Keep only the unused bytes, then read what the peer has sent.
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(c.in_pos));
    c.in_pos = 0;
    // Read into a scratch buffer of the thread: growing c.in by a whole
    // chunk would zero 64 KiB for every small request.
    thread_local const std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[kReadChunk]);
    ssize_t n = recv(c.fd.get(), scratch.get(), kReadChunk, 0);
    const int error = errno;
    if (n > 0) c.in.insert(c.in.end(), scratch.get(), scratch.get() + n);
    if (n == 0) return 0;  // end of stream, possibly in the middle of a request
    if (n < 0) {
      if (error == EINTR) continue;
      return (error == EAGAIN || error == EWOULDBLOCK) ? std::uint32_t{EPOLLIN} : 0;
    }
  }
}

DeviceServer::Step DeviceServer::NextRequest(Connection& c) {
  if (c.skip > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(c.skip, c.buffered()));
    c.in_pos += n;
    c.skip -= n;
    if (c.skip > 0) return Step::kNeedInput;
  }
  if (c.buffered() < kRequestHeaderSize) return Step::kNeedInput;
  const std::uint8_t* head = c.in.data() + c.in_pos;
  const RequestHeader h = DecodeRequest(head);
  if (h.input_length != 0 && h.inline_value != 0) return Step::kMalformed;

  AnswerHeader answer;
  // A refused request costs no buffers: its input is skipped unread.
  err::Status refusal = err::kSuccess;
  if (h.input_length > kMaxInputLength || h.output_size > kMaxOutputSize) {
    refusal = err::kInvalidParameter;
  } else if (!router_.Admits(c.caller, h.code)) {
    refusal = err::kAccessDenied;
  }
  if (refusal != err::kSuccess) {
    c.in_pos += kRequestHeaderSize;
    c.skip = h.input_length;
    c.out.assign(kAnswerHeaderSize, 0);
    answer.returned = refusal;
  } else {
    if (c.buffered() < kRequestHeaderSize + h.input_length) return Step::kNeedInput;
    // A copy with a zero after it: handlers may scan text inputs for their end.
    std::vector<std::uint8_t> input(head + kRequestHeaderSize, head + kRequestHeaderSize + h.input_length);
    input.push_back(0);
    c.in_pos += kRequestHeaderSize + h.input_length;

    const void* input_arg =
        h.input_length != 0 ? input.data() : reinterpret_cast<const void*>(static_cast<std::uintptr_t>(h.inline_value));
    c.out.assign(kAnswerHeaderSize + h.output_size, 0);
    std::uint32_t returned = 0;
    const err::Status status = router_.DispatchFrom(c.caller, h.code, input_arg, h.input_length,
                                                    c.out.data() + kAnswerHeaderSize, h.output_size, &returned);
    if (status == err::kSuccess) {
      answer = {1, returned, h.output_size};
    } else {
      c.out.resize(kAnswerHeaderSize);
      answer.returned = status;
    }
  }
  EncodeAnswer(answer, c.out.data());
  c.out_pos = 0;
  return Step::kAnswered;
}

}  // namespace kestrel::device
