/*
 * Serves deliberately broken HTTP replies from one epoll thread. The constructor sets up listener,
 * stop event and epoll set before it starts Run, which owns the connections and does their socket
 * work. Bytes read become requests, Connection::Plan turns each into timed steps, and Run moves
 * the steps that are due into the output buffer for flush to send. Other threads see the atomic
 * counters, and the destructor stops the loop through the event and joins it.
 */
#include "vexdrv/proxy/tests/fault_origin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vexdrv/proxy/http_head.h"
#include "vexdrv/proxy/tests/origin_server.h"

namespace kestrel::vexdrv::proxy::test {
namespace {

using Clock = std::chrono::steady_clock;

// Connections use their descriptor as epoll key; a descriptor is a non-negative int, so it cannot
// reach these two values at the top of the 64-bit range.
constexpr std::uint64_t kStopKey = ~std::uint64_t{0};
constexpr std::uint64_t kListenKey = kStopKey - 1;
constexpr auto kSlowStep = std::chrono::milliseconds(100);

std::string Head(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

constexpr std::string_view kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

// Uses just the length of `prefix`, so the caller must have matched it already. The number ends at
// the first non-digit, and without digits it is 0.
std::size_t SizeAfter(const std::string& path, std::string_view prefix) {
  return std::strtoul(path.c_str() + prefix.size(), nullptr, 10);
}

}  // namespace

// One accepted connection: bytes not yet parsed in `in`, replies not yet due in `steps`, and bytes
// due but not yet taken by the socket in `out`.
struct FaultOrigin::Connection {
  struct Step {
    Clock::time_point due;
    std::string bytes;
    bool close = false;  // the connection ends once these are sent
  };
  base::UniqueFd fd;
  std::string in;
  std::string out;
  std::deque<Step> steps;
  bool closing = false;
  bool hung = false;
  // The epoll events now registered, kept so that flush calls epoll_ctl only on a change.
  std::uint32_t watched = 0;

  void Plan(const std::string& path) {
    const Clock::time_point now = Clock::now();
    // A reply to a pipelined request starts no earlier than the last step already queued. That
    // keeps replies in request order and `steps` sorted by due time, which lets Run look at the
    // front alone.
    Clock::time_point at = steps.empty() ? now : std::max(now, steps.back().due);
    if (path.starts_with("/length/")) {
      const std::size_t size = SizeAfter(path, "/length/");
      steps.push_back({at, Head(size) + PatternBody(size)});
    } else if (path.starts_with("/cut-")) {
      steps.push_back({at, CutReply(path), true});
    } else if (path.starts_with("/slow/")) {
      const std::string body = PatternBody(SizeAfter(path, "/slow/"));
      steps.push_back({at, Head(body.size())});
      // The step is added before each byte: /slow/3 sends its head at once and its body bytes
      // after 100, 200 and 300 ms.
      for (const char byte : body) steps.push_back({at += kSlowStep, std::string(1, byte)});
    } else if (path == "/silent") {
      hung = true;
    } else {
      steps.push_back({at, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"});
    }
  }
};

std::string FaultOrigin::CutReply(const std::string& path) {
  if (path.starts_with("/cut-length/")) {
    const std::size_t size = SizeAfter(path, "/cut-length/");
    return Head(size) + PatternBody(size).substr(0, size / 2);
  }
  // For N = 10 the framing is 3 bytes of size line, 10 of data, 2 of line end and 5 of last chunk.
  // Half of these 20 bytes is the size line and 7 data bytes.
  const std::string framing = ChunkedFraming(PatternBody(SizeAfter(path, "/cut-chunked/")));
  return std::string(kChunkedHead) + framing.substr(0, framing.size() / 2);
}

FaultOrigin::FaultOrigin() {
  listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_.get(), SOMAXCONN);
  // Binding to port 0 let the kernel choose a free port; this reads back which one.
  getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  epoll_.Reset(epoll_create1(EPOLL_CLOEXEC));
  stop_.Reset(eventfd(0, EFD_CLOEXEC));
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kStopKey;
  epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, stop_.get(), &event);
  event.data.u64 = kListenKey;
  epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &event);
  thread_ = std::thread([this] { Run(); });
}

// Polls the atomic counter every 20 ms, as nothing signals its changes, and gives up after about 6
// seconds.
bool FaultOrigin::AwaitOpen(std::size_t count) const {
  const Clock::time_point end = Clock::now() + std::chrono::seconds(6);
  while (open_ != count) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

FaultOrigin::~FaultOrigin() {
  const std::uint64_t one = 1;
  // Makes the event readable, which wakes epoll_wait even when it has no timeout; Run then returns
  // and its connections go with its local map.
  [[maybe_unused]] const ssize_t n = ::write(stop_.get(), &one, sizeof one);
  thread_.join();
}

void FaultOrigin::Run() {
  std::unordered_map<int, std::unique_ptr<Connection>> connections;
  // Erasing destroys the Connection, so a reference to it dangles afterwards. flush and read
  // return false to tell their callers not to touch it again.
  const auto close = [&](int fd) {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    connections.erase(fd);
    --open_;
  };
  // Writes what the socket takes; closes a connection that is done. False when it is gone.
  const auto flush = [&](Connection& c) {
    while (!c.out.empty()) {
      const ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c.out.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else if (n < 0 && errno != EINTR) {
        close(c.fd.get());
        return false;
      }
    }
    // A planned close waits until the last byte has been handed to the socket, so the client gets
    // the whole cut reply first.
    if (c.out.empty() && c.closing) {
      close(c.fd.get());
      return false;
    }
    // EPOLLOUT is watched only while bytes wait, since a writable socket would otherwise wake the
    // loop constantly. With no events asked for, epoll still reports EPOLLHUP and EPOLLERR, which
    // is how the end of a hung connection is noticed.
    const std::uint32_t events = (c.hung ? 0u : EPOLLIN) | (c.out.empty() ? 0u : EPOLLOUT);
    if (events != c.watched) {
      epoll_event event{};
      event.events = events;
      event.data.u64 = static_cast<std::uint64_t>(c.fd.get());
      epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, c.fd.get(), &event);
      c.watched = events;
    }
    return true;
  };
  // Reads what arrived and plans the replies; false when the peer is gone.
  const auto read = [&](Connection& c) {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        c.in.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0 && errno == EINTR) continue;
      // Reached on a read error and on end of stream alike, so a client's half-close ends the
      // connection here even with steps still queued.
      close(c.fd.get());
      return false;
    }
    // Takes each complete request out of the buffer, so several may be planned from one read. A
    // head whose Content-Length body is still arriving stays in place for the next read, and
    // /silent ends the loop by setting `hung`.
    for (std::size_t size; !c.hung && (size = HeadSize(c.in)) != 0;) {
      const std::optional<RequestHead> head = ParseRequestHead(std::string_view(c.in).substr(0, size));
      const std::size_t body = head && head->body == BodyKind::kLength ? head->content_length : 0;
      if (c.in.size() < size + body) break;
      std::string path;
      // A head that does not parse leaves the path empty, which Plan answers with the 404.
      if (head) {
        const std::string& line = head->upstream_head;
        const std::size_t start = line.find(' ') + 1;
        path = line.substr(start, line.find(' ', start) - start);
      }
      c.in.erase(0, size + body);
      ++requests_;
      c.Plan(path);
    }
    return flush(c);  // a hung connection stops being read
  };

  epoll_event events[64];
  for (;;) {
    int timeout = -1;
    const Clock::time_point now = Clock::now();
    for (const auto& [fd, c] : connections) {
      if (c->steps.empty()) continue;
      // Rounded up, so that the wait does not end just before the step is due: 0.4 ms left becomes
      // 1 ms, where 0 would spin. Overdue steps give 0, and with no steps at all the timeout stays
      // -1 and waits for events alone.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(c->steps.front().due - now).count();
      const int wait = static_cast<int>(std::max<std::int64_t>(0, left));
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    const int count = epoll_wait(epoll_.get(), events, 64, timeout);
    for (int i = 0; i < count; ++i) {
      const std::uint64_t key = events[i].data.u64;
      if (key == kStopKey) return;
      if (key == kListenKey) {
        // The listener is non-blocking, so this takes all waiting connections and stops when
        // accept4 finds none.
        for (;;) {
          base::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
          if (!client.valid()) break;
          ++accepted_;
          ++open_;
          auto c = std::make_unique<Connection>();
          c->fd = std::move(client);
          c->watched = EPOLLIN;
          epoll_event event{};
          event.events = EPOLLIN;
          event.data.u64 = static_cast<std::uint64_t>(c->fd.get());
          epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, c->fd.get(), &event);
          // std::move is just a cast here; the pointer leaves `c` inside emplace, after the
          // descriptor has been read for the key.
          connections.emplace(c->fd.get(), std::move(c));
        }
        continue;
      }
      const auto found = connections.find(static_cast<int>(key));
      if (found == connections.end()) continue;
      Connection& c = *found->second;
      if (c.hung) {
        if (events[i].events & (EPOLLHUP | EPOLLERR)) close(c.fd.get());
        continue;
      }
      // When read returns false the connection is destroyed, so the EPOLLOUT check below must be
      // skipped.
      if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !read(c)) continue;
      if (events[i].events & EPOLLOUT) flush(c);
    }
    const Clock::time_point later = Clock::now();
    // Descriptors are collected first because flush may erase its connection from the map, which
    // would break an iteration over it.
    std::vector<int> due;
    for (const auto& [fd, c] : connections)
      if (!c->steps.empty() && c->steps.front().due <= later) due.push_back(fd);
    for (const int fd : due) {
      Connection& c = *connections.at(fd);
      while (!c.steps.empty() && c.steps.front().due <= later) {
        c.out += c.steps.front().bytes;
        // Stays set once a closing step has been taken; flush acts on it when `out` is empty.
        c.closing = c.closing || c.steps.front().close;
        c.steps.pop_front();
      }
      flush(c);
    }
  }
}

}  // namespace kestrel::vexdrv::proxy::test
