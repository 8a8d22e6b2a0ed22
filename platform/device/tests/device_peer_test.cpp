// Who reaches what: every local account connects; accounts outside the
// Kestrel root's group get only the codes opened to everyone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "device/device_connection.h"
#include "device/tests/device_fixture.h"
#include "security/administrator.h"
#include "security/tests/run_as.h"

namespace kestrel::device::test {
namespace {

using kestrel::test::kNobody;
using kestrel::test::RunAs;

constexpr std::uint16_t kAdmissionType = 0x7005;
constexpr std::uint32_t kOpenEcho = 0x70052003;    // opened to everyone
constexpr std::uint32_t kClosedEcho = 0x70052007;  // trusted peers only

// What a child saw, as bits of its exit code.
enum Seen {
  kClosedServed = 1,
  kClosedDenied = 2,  // a failure with error 5
  kOpenServed = 4,    // after the closed code, on the same connection
  kStillOpen = 8,
};
constexpr int kTrustedView = kClosedServed | kOpenServed | kStillOpen;
constexpr int kOutsiderView = kClosedDenied | kOpenServed | kStillOpen;

int TryBothCodes(const std::filesystem::path& socket) {
  DeviceConnection conn;
  if (!conn.Open(socket)) return 0;
  int seen = 0;
  // Input bytes that a refusal must skip, or the next request would be read from them.
  const std::string big(3000, 'q');
  char out[8] = {};
  bool success = false;
  std::uint32_t returned = 0;
  if (conn.Request(kClosedEcho, big.data(), static_cast<std::uint32_t>(big.size()), out, sizeof out, &success,
                   &returned) == Exchange::kAnswered) {
    if (success) seen |= kClosedServed;
    if (!success && conn.last_error() == err::kAccessDenied && returned == 0) seen |= kClosedDenied;
  }
  char echo[2] = {};
  if (conn.Request(kOpenEcho, "ok", 2, echo, sizeof echo, &success, &returned) == Exchange::kAnswered && success &&
      returned == 2 && std::string(echo, 2) == "ok") {
    seen |= kOpenServed;
  }
  if (conn.IsOpen()) seen |= kStillOpen;
  return seen;
}

class DevicePeerTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(router_.Register(
        kAdmissionType,
        [this](std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
               std::uint32_t output_size, std::uint32_t* returned) {
          (code == kOpenEcho ? open_calls_ : closed_calls_)++;
          *returned = std::min(input_length, output_size);
          std::memcpy(output, input, *returned);
          return true;
        },
        {kOpenEcho}));
  }

  std::atomic<int> open_calls_{0};
  std::atomic<int> closed_calls_{0};
};

TEST_F(DevicePeerTest, SocketIsOpenToEveryAccount) {
  struct stat st {};
  ASSERT_EQ(stat(socket_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

TEST_F(DevicePeerTest, OutsidersGetOnlyTheOpenCodes) {
  if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  security::Owner root_owner;
  ASSERT_TRUE(security::RootOwner(&root_owner));
  const gid_t group = root_owner.gid;
  ASSERT_NE(group, kNobody);

  struct Case {
    const char* name;
    security::Identity as;
    int seen;
  };
  const Case cases[] = {
      {"other user", {kNobody, kNobody, {}}, kOutsiderView},
      {"member through a supplementary group", {kNobody, kNobody, {group}}, kTrustedView},
      {"member through the primary group", {kNobody, group, {}}, kTrustedView},
  };
  // The test root itself is private to its creator; open the way down to the socket.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  int closed_served = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(RunAs(c.as, [&] { return TryBothCodes(socket_); }), c.seen) << c.name;
    if (c.seen & kClosedServed) ++closed_served;
  }
  EXPECT_EQ(closed_calls_.load(), closed_served) << "a refused request never reaches the handler";
  EXPECT_EQ(open_calls_.load(), static_cast<int>(std::size(cases)));
  // The server's own user is trusted.
  EXPECT_EQ(TryBothCodes(socket_), kTrustedView);
}

}  // namespace
}  // namespace kestrel::device::test
