/*
 * Plays both ends of a Unix stream socket by hand, so that tests can send odd requests and receive
 * broken answers. RawSocket is the client end, fed with the bytes that RequestHead and
 * RequestBytes build; HalfAnsweringDevice is a listening end that cuts its answers short. Both
 * constructors leave fd_ at -1 on failure, so connected() or ok() must be checked before use.
 */
#include "device/tests/device_fixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "device/wire_format.h"

namespace kestrel::device::test {

RawSocket::RawSocket(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawSocket::~RawSocket() {
  if (fd_ >= 0) close(fd_);
}

bool RawSocket::Send(const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the server has dropped would raise SIGPIPE and
    // kill the test program.
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void RawSocket::ShutdownWrite() { shutdown(fd_, SHUT_WR); }

std::vector<std::uint8_t> RawSocket::Read(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd_, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

bool RawSocket::ClosedByServer() {
  std::uint8_t byte;
  // Blocks until the server acts: end of stream or an error gives true, a byte that arrives is
  // consumed and gives false.
  return recv(fd_, &byte, 1, 0) <= 0;
}

HalfAnsweringDevice::HalfAnsweringDevice(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  // bind fails on a path that exists, so an old socket file goes first.
  unlink(path.c_str());
  fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd_, 4) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

HalfAnsweringDevice::~HalfAnsweringDevice() {
  if (fd_ >= 0) close(fd_);
}

void HalfAnsweringDevice::ServeOne() {
  int conn = accept(fd_, nullptr, nullptr);
  std::uint8_t head[kRequestHeaderSize];
  if (recv(conn, head, sizeof(head), MSG_WAITALL) == sizeof(head)) {
    ++requests_;
    std::uint8_t answer[kAnswerHeaderSize];
    // The header promises 4 output bytes, but only 5 of its own 12 bytes go out: the success word
    // and one byte of the count.
    EncodeAnswer({1, 4, 4}, answer);
    send(conn, answer, 5, MSG_NOSIGNAL);
  }
  close(conn);
}

std::vector<std::uint8_t> RequestHead(std::uint32_t code, std::uint32_t input_length, std::uint32_t output_size,
                                      std::uint64_t inline_value) {
  std::vector<std::uint8_t> bytes(kRequestHeaderSize);
  // The struct takes the inline value before the output size, the reverse of the parameters here.
  EncodeRequest({code, input_length, inline_value, output_size}, bytes.data());
  return bytes;
}

std::vector<std::uint8_t> RequestBytes(std::uint32_t code, const std::vector<std::uint8_t>& input,
                                       std::uint32_t output_size, std::uint64_t inline_value) {
  std::vector<std::uint8_t> bytes =
      RequestHead(code, static_cast<std::uint32_t>(input.size()), output_size, inline_value);
  bytes.insert(bytes.end(), input.begin(), input.end());
  return bytes;
}

}  // namespace kestrel::device::test
