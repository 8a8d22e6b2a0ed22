// A message on its way to a window: one datagram to the window's socket.
//
//   offset  width  field (host byte order: it never leaves the machine)
//   0       4      magic "KWM1" (0x314D574B)
//   4       4      flags: bit 0 = the sender waits for a reply. The datagram
//                  then carries (SCM_RIGHTS) one end of a socket pair; the
//                  window writes the 8-byte reply to it and closes it. A window
//                  that goes away unanswered closes it too, so the sender
//                  learns at once.
//   8       4      message number
//   12      4      reserved, 0
//   16      8      wparam
//   24      8      lparam
// Datagrams of another size, magic or flags, or carrying descriptors they
// should not, are dropped.
#pragma once
#include <cstdint>
#include <string>

#include "base/unique_fd.h"
#include "base/win32_errors.h"

namespace kestrel::winmsg::detail {

inline constexpr std::uint32_t kWireMagic = 0x314D574B;
inline constexpr std::uint32_t kWantsReply = 1;

struct WireMessage {
  std::uint32_t magic = kWireMagic;
  std::uint32_t flags = 0;
  std::uint32_t msg = 0;
  std::uint32_t reserved = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
};
static_assert(sizeof(WireMessage) == 32);

// Sends the message to the window socket at address, with reply_end attached
// when it is valid. While the window's queue is full it waits up to wait_ms
// (kInfinite: no limit) for room, then fails with when_full. kInvalidWindowHandle
// when no window listens there.
err::Status Deliver(const std::string& address, const WireMessage& message, const base::UniqueFd& reply_end,
                    std::uint32_t wait_ms, err::Status when_full);

enum class Received { kMessage, kDropped, kNone };

// Reads one datagram without waiting. *reply is the sender's reply end when
// the message wants a reply.
Received Receive(int socket_fd, WireMessage* message, base::UniqueFd* reply);

// Milliseconds left of wait_ms since start (kInfinite stays kInfinite), as poll takes them.
int RemainingMs(std::uint64_t start_ms, std::uint32_t wait_ms);
std::uint64_t NowMs();

}  // namespace kestrel::winmsg::detail
