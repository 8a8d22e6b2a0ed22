// A window: a named receiver of messages in this desktop session, found by
// its class name (and title) from any process of the session.
#pragma once
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/unique_fd.h"
#include "base/win32_errors.h"
#include "winmsg/message_queue.h"
#include "winmsg/window_ref.h"

namespace kestrel::winmsg {

namespace detail {
// A message to a window of this process whose handler runs on the calling
// thread is handled by a direct call, since queueing it would wait on itself.
bool CallIfDispatchedHere(const WindowRef& window, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam,
                          std::intptr_t* result);
}  // namespace detail

// Who runs the handler.
enum class Dispatch {
  kOwnThread,  // a thread of the window's own (processes without an event loop)
  kCaller,     // the caller: poll fd() and call DispatchPending() (a Qt event loop)
};

// Longest class name and title, in bytes.
inline constexpr std::size_t kMaxClassName = 256;
inline constexpr std::size_t kMaxTitle = 4096;

class Window {
 public:
  // Creates a window of the class; title none is the empty title. Messages
  // reach handler in the order each sender sent them. kInvalidParameter for an
  // empty or overlong class or title, or one holding a NUL.
  static err::Status Create(std::string_view class_name, std::optional<std::string_view> title, Handler handler,
                            Dispatch dispatch, std::unique_ptr<Window>* out);

  // Removes the window. Messages not yet dispatched are dropped; their senders
  // that wait for a reply fail at once. In kOwnThread mode it must not be
  // destroyed from its own handler, nor in kCaller mode from within DispatchPending.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowRef ref() const { return WindowRef{address_}; }

  // kCaller: readable while messages wait (-1 in kOwnThread mode).
  int fd() const;

  // kCaller: runs the handler for every message that waits now; returns how many.
  std::size_t DispatchPending();

 private:
  Window(std::string address, std::filesystem::path dir, std::string id, base::UniqueFd socket, Handler handler,
         Dispatch dispatch);

  err::Status Start();
  void ReadLoop();
  void DispatchLoop();
  std::size_t DispatchQueued();

  friend bool detail::CallIfDispatchedHere(const WindowRef& window, std::uint32_t msg, std::uintptr_t wparam,
                                           std::intptr_t lparam, std::intptr_t* result);

  const std::string address_;
  const std::filesystem::path dir_;
  const std::string id_;
  const Handler handler_;
  const Dispatch dispatch_;
  base::UniqueFd socket_;
  base::UniqueFd stop_;  // eventfd, readable once the window closes
  detail::MessageQueue queue_;
  std::atomic<std::thread::id> dispatcher_;  // the thread that runs the handler
  std::atomic<bool> closing_{false};
  std::thread reader_;
  std::thread dispatch_thread_;
};

}  // namespace kestrel::winmsg
