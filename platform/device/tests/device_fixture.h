// A device server on a fresh root, with a test device (type 0x7001) whose
// codes echo, fail, measure text, and raw-socket helpers to speak the wire
// format by hand.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/root.h"
#include "device/device_router.h"
#include "device/device_server.h"
#include "testsupport/temp_root.h"

namespace kestrel::device::test {

inline constexpr std::uint16_t kTestType = 0x7001;
inline constexpr std::uint32_t kEcho = 0x70012003;      // output = input bytes, or the inline value; count = bytes
inline constexpr std::uint32_t kFail = 0x70012007;      // scribbles on the output, then fails
inline constexpr std::uint32_t kTextLength = 0x7001200B;  // count = strlen of the input

inline bool TestDevice(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                       std::uint32_t output_size, std::uint32_t* returned) {
  switch (code) {
    case kEcho:
      if (input_length == 0) {
        const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(input));
        if (output_size < sizeof(value)) return false;
        std::memcpy(output, &value, sizeof(value));
        *returned = sizeof(value);
      } else {
        *returned = std::min(input_length, output_size);
        std::memcpy(output, input, *returned);
      }
      return true;
    case kFail:
      std::memset(output, 0xEE, output_size);
      *returned = 77;
      return false;
    case kTextLength:
      *returned = static_cast<std::uint32_t>(std::strlen(static_cast<const char*>(input)));
      return true;
    default:
      return false;
  }
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(router_.Register(kTestType, TestDevice));
    ASSERT_EQ(server_.Start(socket_), err::kSuccess);
  }

  kestrel::test::TempRoot root_;
  std::filesystem::path socket_ = root::RunDir() / "test.sock";
  DeviceRouter router_;
  DeviceServer server_{router_};
};

// A connection spoken to byte by byte.
class RawSocket {
 public:
  explicit RawSocket(const std::filesystem::path& path);
  ~RawSocket();
  bool connected() const { return fd_ >= 0; }
  bool Send(const std::vector<std::uint8_t>& bytes);
  void ShutdownWrite();
  // Reads exactly n bytes; fewer when the stream ends.
  std::vector<std::uint8_t> Read(std::size_t n);
  // True when the server has closed the connection (a read sees the end).
  bool ClosedByServer();

 private:
  int fd_ = -1;
};

// A device that breaks off in the middle of its answers: for each connection
// it reads one request head, sends 5 bytes of an answer and hangs up. Its
// socket file stays behind when it is destroyed, as a dead server's would.
class HalfAnsweringDevice {
 public:
  explicit HalfAnsweringDevice(const std::filesystem::path& path);
  ~HalfAnsweringDevice();
  bool ok() const { return fd_ >= 0; }
  void ServeOne();
  int requests() const { return requests_; }

 private:
  int fd_ = -1;
  std::atomic<int> requests_{0};
};

std::vector<std::uint8_t> RequestBytes(std::uint32_t code, const std::vector<std::uint8_t>& input,
                                       std::uint32_t output_size, std::uint64_t inline_value = 0);
std::vector<std::uint8_t> RequestHead(std::uint32_t code, std::uint32_t input_length, std::uint32_t output_size,
                                      std::uint64_t inline_value = 0);

}  // namespace kestrel::device::test
