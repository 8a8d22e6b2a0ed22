/*
 * Runs a plain blocking origin server for the proxy tests, and holds the client helpers that talk
 * to it. One thread accepts connections and starts a worker for each, which reads a request with
 * its body, records it and answers by path. Server and helpers share ReadMore, whose time limit
 * turns a stalled peer into a failed read. Bodies come from PatternBody, so a test can work out
 * the expected bytes by itself.
 */
#include "vexdrv/proxy/tests/origin_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "vexdrv/proxy/http_head.h"

namespace kestrel::vexdrv::proxy::test {
namespace {

// Port 0 asks the kernel for a free port when the address is bound.
sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reads more into `buffer`; false at the end or on an error. A test that
// goes wrong ends with a missing reply rather than hanging.
bool ReadMore(int fd, std::string* buffer) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0) return false;
  char chunk[16 * 1024];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer->append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

// Splits the body into chunks of at most 1000 bytes with hexadecimal sizes: 2500 bytes become
// chunks of 3e8, 3e8 and 1f4. An empty body gives the last chunk alone.
std::string ChunkedFraming(const std::string& body) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    const std::string piece = body.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string PatternBody(std::size_t size) {
  std::string body(size, '\0');
  // The i / 256 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256 is
  // 1, so data shifted by one such block shows up in a comparison.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return body;
}

OriginServer::OriginServer() {
  listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = Loopback(0);
  ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_.get(), 16);
  socklen_t length = sizeof address;
  getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      base::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // The destructor's shutdown of the listener makes accept4 fail, which ends this thread.
      if (!client.valid()) return;
      ++connections_;
      std::lock_guard guard(lock_);
      // The descriptor is read before the move empties `client`. `clients_` keeps owning it while
      // the worker merely borrows it, so a worker that returns does not close the connection.
      const int fd = client.get();
      clients_.push_back(std::move(client));
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  });
}

OriginServer::~OriginServer() {
  ::shutdown(listener_.get(), SHUT_RDWR);
  // Once the acceptor has ended, no client or worker can be added behind the loops below.
  acceptor_.join();
  std::lock_guard guard(lock_);
  for (const auto& fd : clients_) ::shutdown(fd.get(), SHUT_RDWR);
  for (auto& worker : workers_) worker.join();
}

std::vector<std::string> OriginServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

// Serves one connection, request after request, until the peer ends, a read times out or a request
// does not parse.
void OriginServer::Serve(int client) {
  std::string buffer;
  for (;;) {
    std::size_t size = 0;
    while ((size = HeadSize(buffer)) == 0)
      if (!ReadMore(client, &buffer)) return;
    const std::optional<RequestHead> head = ParseRequestHead(buffer.substr(0, size));
    if (!head) return;
    std::size_t end = size;
    if (head->body == BodyKind::kLength) {
      while (buffer.size() < size + head->content_length)
        if (!ReadMore(client, &buffer)) return;
      end = size + head->content_length;
    } else if (head->body == BodyKind::kChunked) {
      ChunkedBody chunked;
      std::size_t at = size;
      while (!chunked.done()) {
        // Reads only when all buffered bytes have been consumed, since the body may already have
        // arrived with the head.
        if (at == buffer.size() && !ReadMore(client, &buffer)) return;
        std::size_t used = 0;
        if (!chunked.Consume(std::string_view(buffer).substr(at), &used)) return;
        at += used;
      }
      end = at;
    }
    const std::string request = buffer.substr(0, end);
    // Bytes past this request stay in the buffer and begin the next one.
    buffer.erase(0, end);
    {
      std::lock_guard guard(lock_);
      // Recorded before the reply goes out, so a test that has read the reply will find its
      // request in requests().
      requests_.push_back(request);
    }
    const std::string path = request.substr(request.find(' ') + 1, request.find(' ', request.find(' ') + 1) -
                                                                       request.find(' ') - 1);
    std::string reply;
    if (path.starts_with("/length/")) {
      const std::string body = PatternBody(std::strtoul(path.c_str() + 8, nullptr, 10));
      reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body;
    } else if (path.starts_with("/chunked/")) {
      reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n" +
              ChunkedFraming(PatternBody(std::strtoul(path.c_str() + 9, nullptr, 10)));
    } else if (path == "/echo") {
      // Everything after the head is echoed; a chunked request thus comes back with its chunk
      // framing as part of the body.
      const std::string body = request.substr(size);
      reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body;
    } else {
      reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    }
    if (!SendAll(client, reply)) return;
  }
}

// A failed connect is returned as an invalid descriptor, for the caller to check with valid().
base::UniqueFd ConnectLoopback(std::uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = Loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fd.Reset();
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test program.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Finds the end of the response from its chunked framing, else its Content-Length, else the end of
// the stream. A response cut short of its framing gives an empty string. Chunked bodies are
// returned with their framing, and bytes read past the response are dropped with the local buffer.
std::string ReadResponse(int fd) {
  std::string buffer;
  std::size_t size = 0;
  while ((size = HeadSize(buffer)) == 0)
    if (!ReadMore(fd, &buffer)) return {};
  // Header names in any case: the filter's own replies write "Content-length".
  std::string head = buffer.substr(0, size);
  // Only this copy is lowered for searching; the caller gets the head as it was sent.
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto length_at = head.find("content-length: ");
  if (head.find("transfer-encoding: chunked") != std::string::npos) {
    ChunkedBody chunked;
    std::size_t at = size;
    while (!chunked.done()) {
      if (at == buffer.size() && !ReadMore(fd, &buffer)) return {};
      std::size_t used = 0;
      if (!chunked.Consume(std::string_view(buffer).substr(at), &used)) return {};
      at += used;
    }
    return buffer.substr(0, at);
  }
  if (length_at != std::string::npos) {
    // The searched text "content-length: " is 16 characters long, so the number starts right
    // behind it.
    const std::size_t length = std::strtoul(head.c_str() + length_at + 16, nullptr, 10);
    while (buffer.size() < size + length)
      if (!ReadMore(fd, &buffer)) return {};
    return buffer.substr(0, size + length);
  }
  // Without framing the body lasts until the peer closes or stays silent for 5 seconds.
  while (ReadMore(fd, &buffer)) {
  }
  return buffer;
}

// May return more than `count` bytes, as whole reads are appended, or fewer when the stream ends
// or stalls.
std::string ReadCount(int fd, std::size_t count) {
  std::string buffer;
  while (buffer.size() < count && ReadMore(fd, &buffer)) {
  }
  return buffer;
}

// True only for an orderly close. A reset makes recv fail and waiting data makes it return 1, so
// both give false, the latter with one byte consumed.
bool ClosedByPeer(int fd) {
  pollfd p{fd, POLLIN, 0};
  char byte;
  return poll(&p, 1, 5000) == 1 && ::recv(fd, &byte, 1, 0) == 0;
}

int StatusOf(const std::string& response) {
  if (!response.starts_with("HTTP/1.")) return 0;
  // The status follows the 9 characters of "HTTP/1.1 ".
  return std::atoi(response.c_str() + 9);
}

// An incomplete head has size 0 and gives an empty body; a chunked body keeps its framing.
std::string BodyOf(const std::string& response) {
  const std::size_t size = HeadSize(response);
  return size ? response.substr(size) : std::string();
}

}  // namespace kestrel::vexdrv::proxy::test
