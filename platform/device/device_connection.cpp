/*
 * Connects to a device's Unix socket and exchanges one request and one answer at a time over it.
 * Open connects a local descriptor and stores it only once that worked. Request encodes a header,
 * sends it with the input through SendAll, then reads the answer header and the output through
 * ReadAll. When the stream breaks or the answer cannot be right, the connection is closed, since
 * the position in the stream is no longer known, and Open must be called again.
 */
#include "device/device_connection.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errno_status.h"
#include "device/wire_format.h"

namespace kestrel::device {
namespace {

// Sends every byte of both parts; false when the connection broke.
bool SendAll(int fd, const std::uint8_t* head, std::size_t head_len, const void* body, std::size_t body_len) {
  iovec parts[2] = {{const_cast<std::uint8_t*>(head), head_len}, {const_cast<void*>(body), body_len}};
  iovec* part = parts;
  // An empty body is left out, because its pointer may be a plain value and not an address.
  int count = body_len != 0 ? 2 : 1;
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = part;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto sent = static_cast<std::size_t>(n);
    // A short send may end in either part: with parts of 16 and 100 bytes and 50 sent, the first
    // is dropped, 34 remain, and the second goes on from byte 34 with 66 left.
    while (count > 0 && sent >= part->iov_len) {
      sent -= part->iov_len;
      ++part;
      --count;
    }
    if (count > 0) {
      part->iov_base = static_cast<std::uint8_t*>(part->iov_base) + sent;
      part->iov_len -= sent;
    }
  }
  return true;
}

// Reads exactly len bytes; the count read when the stream ends early.
std::size_t ReadAll(int fd, void* buffer, std::size_t len) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = recv(fd, p + got, len - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

bool DeviceConnection::Open(const std::filesystem::path& socket_path) {
  Close();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = socket_path.native();
  if (text.empty() || text.size() >= sizeof(addr.sun_path)) {
    last_error_ = err::kFilenameTooLong;
    return false;
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  base::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int rc = -1;
  if (fd.valid()) {
    do {
      rc = connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
  }
  // rc is still -1 when socket() failed, and errno then tells that failure.
  if (rc != 0) {
    // A socket file without a server behind it is a device that is not there.
    last_error_ = errno == ECONNREFUSED ? err::kFileNotFound : err::FromErrno(errno);
    return false;
  }
  fd_ = std::move(fd);
  last_error_ = err::kSuccess;
  return true;
}

Exchange DeviceConnection::Request(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                                   std::uint32_t output_size, bool* success, std::uint32_t* returned) {
  *success = false;
  *returned = 0;
  if ((input_length != 0 && input == nullptr) || (output_size != 0 && output == nullptr)) {
    last_error_ = err::kInvalidParameter;
    return Exchange::kAnswered;
  }
  last_error_ = err::kInvalidHandle;
  if (!fd_.valid()) return Exchange::kBrokenBeforeAnswer;
  // Set ahead, so that the broken exits below leave this error in place.
  last_error_ = err::kBrokenPipe;

  RequestHeader request{code, input_length, 0, output_size};
  if (input_length == 0) request.inline_value = reinterpret_cast<std::uintptr_t>(input);
  std::uint8_t head[kRequestHeaderSize];
  EncodeRequest(request, head);

  std::uint8_t answer_bytes[kAnswerHeaderSize];
  std::size_t got = 0;
  if (SendAll(fd_.get(), head, sizeof(head), input, input_length))
    got = ReadAll(fd_.get(), answer_bytes, sizeof(answer_bytes));
  if (got != sizeof(answer_bytes)) {
    Close();
    // Getting no answer byte does not prove that the device never acted on the request.
    return got == 0 ? Exchange::kBrokenBeforeAnswer : Exchange::kBroken;
  }
  const AnswerHeader answer = DecodeAnswer(answer_bytes);
  // The length is checked first, so ReadAll cannot write past output_size.
  if (answer.output_length > output_size || answer.success > 1 ||
      ReadAll(fd_.get(), output, answer.output_length) != answer.output_length) {
    Close();
    return Exchange::kBroken;
  }
  *success = answer.success == 1;
  if (*success) {
    *returned = answer.returned;
    last_error_ = err::kSuccess;
  } else {
    // A failure that carries 0 must not look like success.
    last_error_ = answer.returned != 0 ? answer.returned : err::kGenFailure;
  }
  return Exchange::kAnswered;
}

}  // namespace kestrel::device
