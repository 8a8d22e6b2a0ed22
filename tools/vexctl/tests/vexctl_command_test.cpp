/*
 * Runs vexctl commands inside the test process against a device server whose handlers record each
 * request and give fixed answers. A test starts the server or leaves it off, passes arguments to
 * Run, and compares the exit code and the text; TakeSeen then shows what reached the devices. The
 * handlers and the test body share seen_, so both reach it under lock_.
 */
#include "vexctl/vexctl_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "device/device_name.h"
#include "device/device_router.h"
#include "device/device_server.h"
#include "driverchannel/control_codes.h"
#include "testsupport/temp_root.h"

namespace kestrel::vexctl {
namespace {

// One request as a handler received it. Either input or value is meaningful, depending on whether
// input_length is 0.
struct Seen {
  std::uint32_t code;
  std::string input;
  std::uint32_t input_length;
  std::uintptr_t value;  // the input pointer taken as a value, when the length is 0
  std::uint32_t output_size;
};

struct Result {
  int exit_code;
  std::string out, err;
};

// A stand-in daemon: the core device answers a version, 3 filters present,
// enabled = 1, and takes the switch; device type 0x7001 writes 0xA0 + i into
// output byte i and counts 2; every code of type 0x7002 fails.
class VexctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With length 0 the pointer may be a plain number such as 0x1234, so it is kept as a value and
    // not read. Otherwise the bytes are copied with their length, which keeps embedded zeros.
    auto record = [this](std::uint32_t code, const void* input, std::uint32_t input_length, std::uint32_t size) {
      std::lock_guard lock(lock_);
      seen_.push_back({code, input_length ? std::string(static_cast<const char*>(input), input_length) : "",
                       input_length, input_length ? 0 : reinterpret_cast<std::uintptr_t>(input), size});
    };
    // The handlers run after SetUp has returned, so they capture the local record by copy; a
    // reference to it would dangle.
    router_.Register(driver::kDeviceCore, [=, this](std::uint32_t code, const void* input, std::uint32_t input_length,
                                                    void* output, std::uint32_t size, std::uint32_t* returned) {
      record(code, input, input_length, size);
      std::uint32_t word = 0;
      switch (code) {
        case driver::kCodeCoreVersion:
          // The count of 14 is the 13 characters of the text plus its terminating zero.
          std::strcpy(static_cast<char*>(output), "Test core 9.9");
          *returned = 14;
          return true;
        case driver::kCodeFiltersPresent:
          word = 3;
          break;
        case driver::kCodeFilteringEnabled:
          word = 1;
          break;
        case driver::kCodeSetFilteringEnabled:
          // Leaves before the memcpy below, so the switch request writes no output and only its
          // result matters.
          return switch_works_;
        default:
          return false;
      }
      std::memcpy(output, &word, 4);
      *returned = 4;
      return true;
    });
    router_.Register(0x7001, [=](std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                                 std::uint32_t size, std::uint32_t* returned) {
      record(code, input, input_length, size);
      auto* bytes = static_cast<std::uint8_t*>(output);
      // Fills all of the output although the count returned is 2. The difference lets a test tell
      // printing the whole buffer from printing just the returned bytes.
      for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
      *returned = 2;
      return true;
    });
    router_.Register(0x7002, [=](std::uint32_t code, const void* input, std::uint32_t input_length, void*,
                                 std::uint32_t size, std::uint32_t*) {
      record(code, input, input_length, size);
      return false;
    });
  }

  bool StartDaemon() { return server_.Start(device::DeviceSocketPath(driver::kDeviceName)) == err::kSuccess; }

  Result Run(std::vector<std::string> args) {
    std::ostringstream out, err;
    int code = RunVexctl(args, out, err);
    return {code, out.str(), err.str()};
  }

  // Empties the list as it hands it over, so that each case of a loop sees only its own requests.
  std::vector<Seen> TakeSeen() {
    std::lock_guard lock(lock_);
    return std::exchange(seen_, {});
  }

  // Members are destroyed in reverse order: the server goes before the router, and both go before
  // the list and the mutex that the handlers use. Keep server_ last.
  test::TempRoot root_;
  bool switch_works_ = true;
  std::mutex lock_;
  std::vector<Seen> seen_;
  device::DeviceRouter router_;
  device::DeviceServer server_{router_};
};

TEST_F(VexctlTest, StatusReportsReachableDaemon) {
  ASSERT_TRUE(StartDaemon());
  Result r = Run({"status"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "device: reachable\nversion: Test core 9.9\nfilters present: 3\nenabled: yes\n");
}

// The server is not started, so each line falls back to its default while the report is still
// printed in full.
TEST_F(VexctlTest, StatusWithoutDaemonIsUnreachable) {
  Result r = Run({"status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "device: unreachable\nversion: Unknown\nfilters present: 0\nenabled: no\n");
}

TEST_F(VexctlTest, RootOptionChoosesTheDaemon) {
  ASSERT_TRUE(StartDaemon());
  test::TempRoot other;  // now the process's root; --root points back at the daemon's
  // This run has to fail first: it shows that the new root has no daemon, so the success on the
  // next line can come only from --root.
  EXPECT_EQ(Run({"status"}).exit_code, 1);
  EXPECT_EQ(Run({"--root", root_.path().string(), "status"}).exit_code, 0);
}

TEST_F(VexctlTest, EnableAndDisableSendTheSwitch) {
  ASSERT_TRUE(StartDaemon());
  struct Case {
    const char* command;
    bool works;
    int exit_code;
    char flag;
  };
  // In the third case the device refuses the switch: the request still arrives with flag 1, but
  // the exit code becomes 1.
  const Case cases[] = {{"enable", true, 0, 1}, {"disable", true, 0, 0}, {"enable", false, 1, 1}};
  for (const auto& c : cases) {
    switch_works_ = c.works;
    EXPECT_EQ(Run({c.command}).exit_code, c.exit_code) << c.command;
    std::vector<Seen> seen = TakeSeen();
    ASSERT_EQ(seen.size(), 1u) << c.command;
    EXPECT_EQ(seen[0].code, driver::kCodeSetFilteringEnabled);
    // The flag travels as a 32-bit little-endian word, so enable is the bytes 01 00 00 00. The
    // list form of the string keeps the three zeros.
    EXPECT_EQ(seen[0].input, std::string({c.flag, 0, 0, 0})) << c.command;
  }
}

TEST_F(VexctlTest, IoctlSendsInputAndPrintsTheWholeOutput) {
  ASSERT_TRUE(StartDaemon());
  struct Case {
    std::vector<std::string> args;
    Seen expected;  // what the device received
    std::string out;
    int exit_code;
  };
  // The upper 16 bits of a code pick the device: 0x70012003 goes to 0x7001 and 0x70022003 to
  // 0x7002. 1879121927 is 0x70012007 in decimal. Options may come in either order, and "abc"
  // arrives as 4 bytes because --in-text adds a zero.
  const std::vector<Case> cases = {
      {{"ioctl", "0x70012003", "--in-text", "abc", "--out", "4"},
       {0x70012003, std::string("abc\0", 4), 4, 0, 4},
       "ok 2 a0a1a2a3\n",
       0},
      {{"ioctl", "1879121927", "--in", "00FF10"}, {0x70012007, std::string("\0\xff\x10", 3), 3, 0, 0}, "ok 2\n", 0},
      {{"ioctl", "0x7001200b", "--in-value", "0x1234", "--out", "1"}, {0x7001200B, "", 0, 0x1234, 1}, "ok 2 a0\n", 0},
      {{"ioctl", "0x7001200f", "--out", "0x2", "--in-value", "7"}, {0x7001200F, "", 0, 7, 2}, "ok 2 a0a1\n", 0},
      {{"ioctl", "0x70022003", "--out", "8"}, {0x70022003, "", 0, 0, 8}, "failed\n", 1},
  };
  for (const auto& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
    std::vector<Seen> seen = TakeSeen();
    // Exactly one request is expected, even from the device that fails, so a silent retry would be
    // caught.
    ASSERT_EQ(seen.size(), 1u) << c.args[1];
    EXPECT_EQ(seen[0].code, c.expected.code);
    EXPECT_EQ(seen[0].input, c.expected.input) << c.args[1];
    EXPECT_EQ(seen[0].input_length, c.expected.input_length) << c.args[1];
    EXPECT_EQ(seen[0].value, c.expected.value) << c.args[1];
    EXPECT_EQ(seen[0].output_size, c.expected.output_size) << c.args[1];
  }
}

TEST_F(VexctlTest, IoctlWithoutDaemonFails) {
  Result r = Run({"ioctl", "0x83012003", "--out", "64"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "failed\n");
}

TEST_F(VexctlTest, UsageErrorsSendNothing) {
  // The daemon runs here so that the empty list at the end proves the arguments were refused
  // before sending; without it nothing could arrive anyway.
  ASSERT_TRUE(StartDaemon());
  // The last case is too long only through its terminator and the 65536 characters together, 65537
  // bytes in all. The two cases with a second input option are refused even though each value is
  // good by itself.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--root"},
      {"start"},
      {"status", "extra"},
      {"enable", "now"},
      {"ioctl"},
      {"ioctl", "0x1g"},
      {"ioctl", "0x100000000"},
      {"ioctl", "1", "--in", "abc"},
      {"ioctl", "1", "--in", "00", "--in-text", "x"},
      {"ioctl", "1", "--in-value", "1", "--in-value", "2"},
      {"ioctl", "1", "--out", "4194305"},
      {"ioctl", "1", "--out"},
      {"ioctl", "1", "--verbose", "1"},
      {"ioctl", "1", "--in-text", std::string(65536, 'x')},
  };
  for (const auto& args : cases) {
    Result r = Run(args);
    std::string shown;
    // Cuts each argument to 20 characters, which keeps the 65536-character text out of a failure
    // message.
    for (const auto& a : args) shown += a.substr(0, 20) + " ";
    EXPECT_EQ(r.exit_code, 2) << shown;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << shown;
  }
  EXPECT_TRUE(TakeSeen().empty());
}

}  // namespace
}  // namespace kestrel::vexctl
