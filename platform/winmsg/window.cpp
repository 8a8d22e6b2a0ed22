/*
 * Runs the receiving side of a window: a bound datagram socket, a reader thread that moves
 * messages from it into a queue, and a dispatcher that takes them out, calls the handler and sends
 * back the result. The dispatcher is either the window's own thread or whichever thread calls
 * DispatchPending. A process-wide table of windows lets a thread that dispatches a window call its
 * handler directly. Create binds, starts, registers and then publishes, so a window can be looked
 * up only once it is able to receive; the destructor withdraws it before stopping the threads.
 */
#include "winmsg/window.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "winmsg/window_directory.h"
#include "winmsg/wire.h"

namespace kestrel::winmsg {
namespace {

// The windows of this process by address, for calls from their own dispatching thread.
struct LocalWindows {
  // Guards the map only. It is not held while a handler runs, since a handler may create or close
  // other windows, which takes it again.
  std::mutex lock;
  std::map<std::string, Window*> windows;
};

LocalWindows& Locals() {
  static LocalWindows* locals = new LocalWindows;  // windows may close while the process exits
  return *locals;
}

// The record file separates class from title with a NUL, so one inside either text would shift the
// boundary.
bool IsValidText(std::string_view text, std::size_t max_bytes) {
  return text.size() <= max_bytes && text.find('\0') == std::string_view::npos;
}

// Binds a datagram socket under a fresh random id in dir.
err::Status BindSocket(const std::filesystem::path& dir, base::UniqueFd* sock, std::string* id,
                       std::string* address) {
  // Only a name already in use is worth another id; any other bind error ends the attempts at
  // once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::uint64_t bits;
    if (getrandom(&bits, sizeof(bits), 0) != static_cast<ssize_t>(sizeof(bits))) return err::kGenFailure;
    // 64 bits make 16 hex digits, plus the terminating NUL.
    char hex[17];
    std::snprintf(hex, sizeof(hex), "%016" PRIx64, bits);
    const std::string path = (dir / (std::string(hex) + ".sock")).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit with its NUL. With Linux's 108-byte sun_path that leaves 107 characters,
    // of which the slash, 16 digits and ".sock" take 22, so dir may have up to 85.
    if (path.size() >= sizeof(addr.sun_path)) return err::kFilenameTooLong;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    base::UniqueFd s(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.valid()) return err::kNotEnoughMemory;
    if (bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
      *sock = std::move(s);
      *id = hex;
      *address = path;
      return err::kSuccess;
    }
    if (errno != EADDRINUSE) return err::kAccessDenied;
  }
  return err::kGenFailure;
}

}  // namespace

err::Status Window::Create(std::string_view class_name, std::optional<std::string_view> title, Handler handler,
                           Dispatch dispatch, std::unique_ptr<Window>* out) {
  const std::string_view title_text = title.value_or("");
  if (class_name.empty() || !IsValidText(class_name, kMaxClassName) || !IsValidText(title_text, kMaxTitle) ||
      !handler) {
    return err::kInvalidParameter;
  }
  std::filesystem::path dir;
  if (err::Status status = detail::EnsureSessionDir(&dir); status != err::kSuccess) return status;
  base::UniqueFd sock;
  std::string id;
  std::string address;
  if (err::Status status = BindSocket(dir, &sock, &id, &address); status != err::kSuccess) return status;

  // From here the window's destructor removes what has been made.
  std::unique_ptr<Window> window(new Window(address, dir, id, std::move(sock), std::move(handler), dispatch));
  // If this or a later step fails, returning destroys the window, and its destructor copes with
  // one that is only partly started.
  if (err::Status status = window->Start(); status != err::kSuccess) return status;
  {
    LocalWindows& locals = Locals();
    std::lock_guard lock(locals.lock);
    locals.windows[address] = window.get();
  }
  // Comes last, because from the rename on other processes can find the window and send to it.
  if (err::Status status = detail::PublishWindow(dir, id, class_name, title_text); status != err::kSuccess) {
    return status;
  }
  *out = std::move(window);
  return err::kSuccess;
}

// Only stores its parts. In kCaller mode the creating thread counts as the dispatcher until
// DispatchPending is called from another.
Window::Window(std::string address, std::filesystem::path dir, std::string id, base::UniqueFd socket,
               Handler handler, Dispatch dispatch)
    : address_(std::move(address)),
      dir_(std::move(dir)),
      id_(std::move(id)),
      handler_(std::move(handler)),
      dispatch_(dispatch),
      socket_(std::move(socket)),
      // A window of its own thread has no dispatcher until that thread runs.
      dispatcher_(dispatch == Dispatch::kCaller ? std::this_thread::get_id() : std::thread::id()) {}

Window::~Window() {
  {
    // Taken out of the table first, so that CallIfDispatchedHere can no longer reach a window that
    // is going away.
    LocalWindows& locals = Locals();
    std::lock_guard lock(locals.lock);
    locals.windows.erase(address_);
  }
  detail::WithdrawWindow(dir_, id_);
  // Set before the threads are woken, so that a batch in progress stops after the current handler
  // call.
  closing_ = true;
  if (stop_.valid()) {
    // Nobody reads the eventfd back, so one write keeps it readable and wakes both loops.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_.get(), &one, sizeof(one));
  }
  // ReadLoop looks at stop_ only between drains; in the middle of one, a refused Push is its way
  // out.
  queue_.Close();
  // Both threads use members of this object and must have ended before those are destroyed. The
  // second join waits for a running handler to return.
  if (reader_.joinable()) reader_.join();
  if (dispatch_thread_.joinable()) dispatch_thread_.join();
}

// The queue and the eventfd must exist before the threads, whose loops poll them from the start.
// If the second thread cannot be created, the first already runs and the destructor stops it.
err::Status Window::Start() {
  if (queue_.Init() != err::kSuccess) return err::kNotEnoughMemory;
  stop_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_.valid()) return err::kNotEnoughMemory;
  try {
    reader_ = std::thread(&Window::ReadLoop, this);
    if (dispatch_ == Dispatch::kOwnThread) dispatch_thread_ = std::thread(&Window::DispatchLoop, this);
  } catch (const std::system_error&) {
    return err::kNotEnoughMemory;
  }
  return err::kSuccess;
}

int Window::fd() const { return dispatch_ == Dispatch::kCaller ? queue_.ready_fd() : -1; }

std::size_t Window::DispatchPending() {
  if (dispatch_ != Dispatch::kCaller) return 0;
  // Recorded on each call, so that a handler sending to its own window is recognised even if the
  // dispatching moves to another thread.
  dispatcher_ = std::this_thread::get_id();
  return DispatchQueued();
}

// Moves datagrams from the socket into the queue as fast as they come: the
// kernel holds only a few per socket, the queue up to its limit.
void Window::ReadLoop() {
  pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the socket, so that a steady stream of messages cannot hold up closing.
    if (fds[1].revents != 0) return;
    for (;;) {
      detail::WireMessage wire;
      base::UniqueFd reply;
      const detail::Received got = detail::Receive(socket_.get(), &wire, &reply);
      if (got == detail::Received::kNone) break;
      // A malformed datagram is skipped without ending the drain, as good ones may follow it.
      if (got == detail::Received::kDropped) continue;
      // The reply socket travels with the message, so it stays open until the message is answered
      // or dropped.
      detail::QueuedMessage message{wire.msg, static_cast<std::uintptr_t>(wire.wparam),
                                    static_cast<std::intptr_t>(wire.lparam), std::move(reply)};
      if (!queue_.Push(std::move(message))) return;
    }
  }
}

void Window::DispatchLoop() {
  // Set before any handler call, so that the first message can already send to its own window.
  dispatcher_ = std::this_thread::get_id();
  pollfd fds[2] = {{queue_.ready_fd(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) DispatchQueued();
  }
}

std::size_t Window::DispatchQueued() {
  // The batch is local: messages that arrive while it is handled wait in the queue for the next
  // round.
  std::vector<detail::QueuedMessage> batch = queue_.TakeAll();
  std::size_t done = 0;
  for (detail::QueuedMessage& m : batch) {
    if (closing_) break;  // the rest is dropped; waiting senders see their reply end close
    const std::int64_t result = handler_(m.msg, m.wparam, m.lparam);
    // The sender may have given up and closed its end; without MSG_NOSIGNAL that would raise
    // SIGPIPE and could end this process. MSG_DONTWAIT keeps a slow sender from stalling the
    // window.
    if (m.reply.valid()) send(m.reply.get(), &result, sizeof(result), MSG_NOSIGNAL | MSG_DONTWAIT);
    ++done;
  }
  return done;
}

namespace detail {

// False means nothing was called and result is untouched. On true the handler has run at once,
// ahead of messages still in the queue.
bool CallIfDispatchedHere(const WindowRef& window, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam,
                          std::intptr_t* result) {
  const Handler* handler = nullptr;
  {
    LocalWindows& locals = Locals();
    std::lock_guard lock(locals.lock);
    auto it = locals.windows.find(window.address);
    // A kOwnThread window whose thread has not started yet holds the default id, which equals no
    // running thread's.
    if (it == locals.windows.end() || it->second->dispatcher_.load() != std::this_thread::get_id()) return false;
    handler = &it->second->handler_;
  }
  // A window closes only from outside its handler's thread, which is busy here.
  const std::intptr_t reply = (*handler)(msg, wparam, lparam);
  if (result) *result = reply;
  return true;
}

}  // namespace detail

}  // namespace kestrel::winmsg
