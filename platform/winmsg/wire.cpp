/*
 * Carries one message per Unix datagram, with a socket for the reply passed along when the sender
 * wants an answer. Deliver is the sending half and retries within a time budget while the window's
 * kernel queue is full; Receive is the half that a window's reader calls, and it checks each
 * datagram before handing it on. Neither keeps state between calls.
 */
#include "winmsg/wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "winmsg/window_ref.h"

namespace kestrel::winmsg::detail {
namespace {

// Descriptors read with one datagram: one is allowed, the rest only to be closed.
constexpr int kMaxPassedFds = 4;

}  // namespace

// Monotonic, so that setting the system clock neither stretches nor cuts a wait.
std::uint64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec / 1'000'000);
}

// The result suits poll: -1 waits for ever, 0 means the time is up. With wait_ms 10000 and 2500
// spent it is 7500. Waits beyond INT_MAX are capped, so callers must loop and ask again.
int RemainingMs(std::uint64_t start_ms, std::uint32_t wait_ms) {
  if (wait_ms == kInfinite) return -1;
  const std::uint64_t spent = NowMs() - start_ms;
  return spent >= wait_ms ? 0 : static_cast<int>(std::min<std::uint64_t>(wait_ms - spent, INT_MAX));
}

// The caller picks when_full, the status for a queue that stays full until the time is up.
// reply_end remains the caller's to close, since the kernel passes on a duplicate.
err::Status Deliver(const std::string& address, const WireMessage& message, const base::UniqueFd& reply_end,
                    std::uint32_t wait_ms, err::Status when_full) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (address.size() >= sizeof(addr.sun_path)) return err::kInvalidWindowHandle;
  std::memcpy(addr.sun_path, address.c_str(), address.size() + 1);
  base::UniqueFd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return err::kNotEnoughMemory;
  // Connecting ties the socket to this receiver, which lets the poll below wait for room in the
  // receiver's queue. A missing file and a refused connection both mean that the window is gone.
  if (connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    return errno == EACCES ? err::kAccessDenied : err::kInvalidWindowHandle;
  }

  iovec iov{const_cast<WireMessage*>(&message), sizeof(message)};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (reply_end.valid()) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = reply_end.get();
    std::memcpy(CMSG_DATA(c), &fd, sizeof(fd));
  }

  const std::uint64_t start = NowMs();
  for (;;) {
    if (sendmsg(sock.get(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return err::kSuccess;
    switch (errno) {
      case EINTR: continue;
      case EAGAIN: {
        // The kernel queue of the window holds only a few datagrams until its
        // reader takes them; wait for room rather than fail a burst.
        const int left = RemainingMs(start, wait_ms);
        // With wait_ms 0 this returns right after the first failed attempt.
        if (left == 0) return when_full;
        pollfd p{sock.get(), POLLOUT, 0};
        if (poll(&p, 1, left) < 0 && errno != EINTR) return err::kGenFailure;
        continue;
      }
      // The window closed or died between the connect above and this send.
      case ECONNREFUSED:
      case ENOTCONN:
      case EPIPE: return err::kInvalidWindowHandle;
      default: return err::kGenFailure;
    }
  }
}

Received Receive(int socket_fd, WireMessage* message, base::UniqueFd* reply) {
  WireMessage buffer[2];  // room for more than one message, to see oversized datagrams
  iovec iov{buffer, sizeof(buffer)};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedFds)];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n;
  // Descriptors arrive close-on-exec, so a program started meanwhile by another thread does not
  // inherit them.
  while ((n = recvmsg(socket_fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n < 0) return Received::kNone;

  // Each descriptor gets an owner at once, so every early return below closes what came with the
  // datagram.
  std::vector<base::UniqueFd> fds;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len includes the header: with two 4-byte descriptors, 8 bytes remain after subtracting
    // it, so count is 2.
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(fd));
      fds.emplace_back(fd);
    }
  }
  const WireMessage& m = buffer[0];
  // The size must match exactly, and unknown flag bits are refused. More descriptors than the
  // control buffer holds set MSG_CTRUNC and drop the message too.
  if (n != sizeof(WireMessage) || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || m.magic != kWireMagic ||
      (m.flags & ~kWantsReply) != 0) {
    return Received::kDropped;
  }
  if (m.flags & kWantsReply) {
    struct stat st;
    // The dispatcher answers with send, which works only on a socket. On kDropped neither message
    // nor reply has been written.
    if (fds.size() != 1 || fstat(fds[0].get(), &st) != 0 || !S_ISSOCK(st.st_mode)) return Received::kDropped;
    *reply = std::move(fds[0]);
  } else if (!fds.empty()) {
    return Received::kDropped;
  }
  *message = m;
  return Received::kMessage;
}

}  // namespace kestrel::winmsg::detail
