// The client side of a control device: one connection, one request at a
// time, each answered before the next is sent (wire format in
// device/wire_format.h).
#pragma once
#include <cstdint>
#include <filesystem>

#include "base/unique_fd.h"
#include "base/win32_errors.h"

namespace kestrel::device {

enum class Exchange {
  kAnswered,            // *success and *returned hold the device's answer
  kBrokenBeforeAnswer,  // the connection broke before any of the answer came back
  kBroken,              // the connection broke, or the answer made no sense, part way through
};

class DeviceConnection {
 public:
  DeviceConnection() = default;
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;

  // Connects to the device's socket (closing any earlier connection first).
  bool Open(const std::filesystem::path& socket_path);
  void Close() { fd_.Reset(); }
  bool IsOpen() const { return fd_.valid(); }

  // Sends one request and waits for its answer. With input_length 0 the input
  // pointer itself travels as the request's plain value. On success the
  // device's output (output_size bytes) is copied into `output`; on failure
  // `output` is left alone and *returned is 0. A broken connection closes
  // this one; a request that needs buffers it was not given fails without
  // being sent.
  Exchange Request(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                   std::uint32_t output_size, bool* success, std::uint32_t* returned);

  // Why the last Open or Request failed, 0 after a success: the device's
  // error of a failed answer (kAccessDenied for a code this peer may not
  // send), kInvalidParameter for missing buffers, kInvalidHandle when not
  // open, kBrokenPipe for a broken connection, or the error of connecting.
  err::Status last_error() const { return last_error_; }

 private:
  base::UniqueFd fd_;
  err::Status last_error_ = err::kSuccess;
};

}  // namespace kestrel::device
