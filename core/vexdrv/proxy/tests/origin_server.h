// A small threaded HTTP origin server on 127.0.0.1 for the proxy tests, and
// a plain socket client. Paths: /length/N (a body of N pattern bytes with a
// Content-Length), /chunked/N (the same body chunked), /echo (the request
// body back with a Content-Length). Replies keep the connection open.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace kestrel::vexdrv::proxy::test {

// N bytes of every value in turn, so that any change, loss or reorder shows.
std::string PatternBody(std::size_t size);

// The body in the chunked framing the server sends (pieces of 1000 bytes).
std::string ChunkedFraming(const std::string& body);

class OriginServer {
 public:
  OriginServer();
  ~OriginServer();
  OriginServer(const OriginServer&) = delete;
  OriginServer& operator=(const OriginServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::size_t connections() const { return connections_; }
  // Every request as it arrived: head and body bytes.
  std::vector<std::string> requests() const;

 private:
  void Serve(int client);  // the socket stays open until the server ends

  base::UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> connections_{0};
  std::thread acceptor_;
  mutable std::mutex lock_;
  std::vector<std::thread> workers_;
  std::vector<base::UniqueFd> clients_;
  std::vector<std::string> requests_;
};

// A connected loopback socket, or an invalid one.
base::UniqueFd ConnectLoopback(std::uint16_t port);
bool SendAll(int fd, std::string_view bytes);
// One response: head and body, framed by Content-Length, chunked, or the end
// of the connection. Empty when none arrives whole.
std::string ReadResponse(int fd);
// Exactly `count` bytes; fewer when the connection ends first.
std::string ReadCount(int fd, std::size_t count);
// True when the peer closes the connection with nothing more to read.
bool ClosedByPeer(int fd);
// The status code of a response text, 0 for none.
int StatusOf(const std::string& response);
// The body of a response with a Content-Length, or the raw chunked framing.
std::string BodyOf(const std::string& response);

}  // namespace kestrel::vexdrv::proxy::test
