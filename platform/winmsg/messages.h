// Finding windows of this session and sending them messages, from any process
// of the session.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/win32_errors.h"
#include "winmsg/window_ref.h"

namespace kestrel::winmsg {

// How long PostMessage waits for room while the window's queue is full.
inline constexpr std::uint32_t kPostRoomWaitMs = 1000;

// A live window of the class (and title, when given; none matches any title),
// compared without regard to ASCII case. kInvalidWindowHandle when none lives.
err::Status FindWindow(std::string_view class_name, std::optional<std::string_view> title, WindowRef* out);

// Queues the message for the window and returns. kNotEnoughQuota when its
// queue stays full for kPostRoomWaitMs; kInvalidWindowHandle when it is gone.
err::Status PostMessage(const WindowRef& window, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam);

// Delivers the message and waits up to timeout_ms (kInfinite: no limit) for
// the handler's result, stored in *result (optional). kTimeout when the time
// runs out; kInvalidWindowHandle when the window is gone or goes unanswering.
err::Status SendMessage(const WindowRef& window, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam,
                        std::uint32_t timeout_ms, std::intptr_t* result);

}  // namespace kestrel::winmsg
