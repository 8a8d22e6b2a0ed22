// An origin server on 127.0.0.1 that misbehaves on request, for the proxy's
// fault tests. One epoll thread serves any number of keep-alive connections.
// Paths:
//   /length/N       N pattern bytes with a Content-Length (the connection stays open)
//   /cut-length/N   claims N bytes, sends the first N/2 and closes
//   /cut-chunked/N  chunked framing of N bytes, cut off in the middle of a chunk, then closes
//   /slow/N         N pattern bytes with a Content-Length, one byte every 100 ms
//   /silent         hangs: never answers and never reads again, so that only
//                   a reset ends the connection (a half-close goes unseen)
// Anything else gets an empty 404.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "base/unique_fd.h"

namespace kestrel::vexdrv::proxy::test {

class FaultOrigin {
 public:
  FaultOrigin();
  ~FaultOrigin();
  FaultOrigin(const FaultOrigin&) = delete;
  FaultOrigin& operator=(const FaultOrigin&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections accepted so far, and those of them still open on this side.
  std::size_t accepted() const { return accepted_; }
  std::size_t open() const { return open_; }
  // Waits a few seconds at most for open() to come to `count`; whether it did.
  bool AwaitOpen(std::size_t count) const;
  // Request heads read so far.
  std::size_t requests() const { return requests_; }

  // What /cut-length/N and /cut-chunked/N send before they close: head and the cut body.
  static std::string CutReply(const std::string& path);

 private:
  struct Connection;
  void Run();

  base::UniqueFd listener_;
  base::UniqueFd epoll_;
  base::UniqueFd stop_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> requests_{0};
  std::thread thread_;
};

}  // namespace kestrel::vexdrv::proxy::test
