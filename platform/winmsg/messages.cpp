/*
 * Looks windows up by name and delivers messages to their addresses. Both senders build a wire
 * message and hand it to detail::Deliver; SendMessage also passes one end of a socket pair, then
 * waits on the other for the result. A window dispatched by the calling thread is called directly
 * instead.
 */
#include "winmsg/messages.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "base/unique_fd.h"
#include "winmsg/window.h"
#include "winmsg/window_directory.h"
#include "winmsg/wire.h"

namespace kestrel::winmsg {

err::Status FindWindow(std::string_view class_name, std::optional<std::string_view> title, WindowRef* out) {
  if (class_name.empty()) return err::kInvalidParameter;
  std::string address;
  if (err::Status status = detail::LookupWindow(class_name, title, &address); status != err::kSuccess) {
    return status;
  }
  *out = WindowRef{std::move(address)};
  return err::kSuccess;
}

err::Status PostMessage(const WindowRef& window, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
  if (!window.valid()) return err::kInvalidWindowHandle;
  detail::WireMessage wire;
  wire.msg = msg;
  wire.wparam = wparam;
  wire.lparam = lparam;
  return detail::Deliver(window.address, wire, base::UniqueFd(), kPostRoomWaitMs, err::kNotEnoughQuota);
}

err::Status SendMessage(const WindowRef& window, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam,
                        std::uint32_t timeout_ms, std::intptr_t* result) {
  if (!window.valid()) return err::kInvalidWindowHandle;
  // Waiting here for a window this very thread dispatches would block its handler, so it is called
  // in place.
  if (detail::CallIfDispatchedHere(window, msg, wparam, lparam, result)) return err::kSuccess;

  int ends[2];
  // SOCK_SEQPACKET keeps the 8-byte reply whole, so one recv is enough.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return err::kNotEnoughMemory;
  base::UniqueFd mine(ends[0]);
  base::UniqueFd theirs(ends[1]);
  detail::WireMessage wire;
  wire.flags = detail::kWantsReply;
  wire.msg = msg;
  wire.wparam = wparam;
  wire.lparam = lparam;
  // Delivery and reply share one time limit: with 1000 ms, a delivery that takes 300 leaves 700
  // for the reply.
  const std::uint64_t start = detail::NowMs();
  if (err::Status status = detail::Deliver(window.address, wire, theirs, timeout_ms, err::kTimeout);
      status != err::kSuccess) {
    return status;
  }
  // The window now holds the only other end: it closing unanswered ends the wait.
  theirs.Reset();

  pollfd p{mine.get(), POLLIN, 0};
  for (;;) {
    // Worked out anew each round, so signals do not stretch the wait.
    const int left = detail::RemainingMs(start, timeout_ms);
    const int ready = poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return err::kGenFailure;
    if (ready == 0) return err::kTimeout;
    break;
  }
  std::int64_t reply = 0;
  ssize_t n;
  while ((n = recv(mine.get(), &reply, sizeof(reply), 0)) < 0 && errno == EINTR) {
  }
  // A closed far end gives n = 0 here, so an unanswered request is reported as a lost window.
  if (n != static_cast<ssize_t>(sizeof(reply))) return err::kInvalidWindowHandle;
  if (result) *result = static_cast<std::intptr_t>(reply);
  return err::kSuccess;
}

}  // namespace kestrel::winmsg
