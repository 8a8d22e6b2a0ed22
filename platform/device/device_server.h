// The server side of a control device: a Unix stream socket (wire format in
// device/wire_format.h) whose requests go to the handlers of a DeviceRouter.
//
// A few worker threads share one epoll set; each connection is served by one
// worker at a time, so its requests are answered in order, while handlers run
// concurrently for different connections. At most one answer per connection
// waits to be written: a peer that does not read its answers is not read
// from either. Handlers learn their client through device::CurrentClient(),
// and the router's closed handlers hear when a client's connection closes.
//
// Every local account may connect. Whether a peer is trusted (root, this
// process's user, or a member of the Kestrel root's group) is decided once,
// from the credentials the kernel recorded when it connected; an untrusted
// peer is answered only the codes the router opens to everyone, and error 5
// for any other, on a connection that stays usable.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/unique_fd.h"
#include "base/win32_errors.h"
#include "device/device_router.h"
#include "security/identity.h"

namespace kestrel::device {

class DeviceServer {
 public:
  static constexpr unsigned kDefaultWorkers = 4;

  // The router must outlive the server.
  explicit DeviceServer(const DeviceRouter& router, unsigned workers = kDefaultWorkers);
  ~DeviceServer();
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  // Creates the socket (replacing a stale socket at that path, never another
  // kind of file) with mode 0666, and serves it. A peer whose credentials the
  // kernel cannot tell is closed at once.
  // kFilenameTooLong for a path that does not fit a socket address,
  // kFileExists for a file in the way, kAccessDenied when the socket's access
  // cannot be set or the Kestrel root's owner cannot be read, kAlreadyExists
  // when already started.
  err::Status Start(const std::filesystem::path& socket_path);

  // Lets the requests in progress finish, closes every connection and removes
  // the socket. Call from one thread; a stopped server may be started again.
  void Stop();

  bool running() const { return !workers_.empty(); }

 private:
  struct Connection;
  enum class Step { kAnswered, kNeedInput, kMalformed };

  void Work();
  void AcceptAll();
  std::uint32_t Serve(Connection& c);
  Step NextRequest(Connection& c);
  void Drop(Connection* c);
  void Arm(int fd, void* tag, std::uint32_t events, bool add);
  void CloseAll();

  const DeviceRouter& router_;
  const unsigned worker_count_;
  std::filesystem::path path_;
  dev_t path_dev_ = 0;
  ino_t path_ino_ = 0;
  security::Owner trust_;
  base::UniqueFd listen_fd_;
  base::UniqueFd epoll_fd_;
  base::UniqueFd stop_fd_;  // an eventfd: readable once Stop() was called
  char listen_tag_ = 0;
  char stop_tag_ = 0;
  std::vector<std::thread> workers_;
  std::mutex connections_lock_;
  std::unordered_map<Connection*, std::unique_ptr<Connection>> connections_;
};

}  // namespace kestrel::device
