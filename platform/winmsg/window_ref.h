// How a window is addressed, and what receives its messages.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace kestrel::winmsg {

// Time-out that never runs out.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

// A window of this session, as FindWindow finds it: a plain value (the path of
// its socket) that stays valid to pass around after the window is gone; then
// messages to it fail with kInvalidWindowHandle.
struct WindowRef {
  std::string address;

  bool valid() const { return !address.empty(); }
  friend bool operator==(const WindowRef&, const WindowRef&) = default;
};

// Receives a window's messages; the result is the reply to SendMessage (ignored
// for posted messages). It must not throw.
using Handler = std::function<std::intptr_t(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam)>;

}  // namespace kestrel::winmsg
