#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/device_connection.h"
#include "device/tests/device_fixture.h"
#include "security/administrator.h"
#include "security/tests/run_as.h"

namespace kestrel::device::test {
namespace {

using kestrel::test::kNobody;
using kestrel::test::RunAs;

// What a child saw when it tried the test device.
enum Outcome { kServed = 0, kAnsweredFailure = 1, kRefused = 2, kCannotConnect = 3 };

int TryDevice(const std::filesystem::path& socket) {
  DeviceConnection conn;
  if (!conn.Open(socket)) return kCannotConnect;
  char out[1];
  bool success = false;
  std::uint32_t returned = 0;
  if (conn.Request(kEcho, "x", 1, out, 1, &success, &returned) != Exchange::kAnswered) return kRefused;
  return success ? kServed : kAnsweredFailure;
}

TEST_F(DeviceTest, SocketIsReadWriteForOwnerAndRootGroupOnly) {
  struct stat st {};
  ASSERT_EQ(stat(socket_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  security::Owner root_owner;
  ASSERT_TRUE(security::RootOwner(&root_owner));
  EXPECT_EQ(st.st_gid, root_owner.gid);
}

TEST_F(DeviceTest, PeersOutsideTheRootGroupAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  security::Owner root_owner;
  ASSERT_TRUE(security::RootOwner(&root_owner));
  const gid_t group = root_owner.gid;
  ASSERT_NE(group, kNobody);

  struct Case {
    const char* name;
    security::Identity as;
    bool open_socket_mode;  // let every account through the file mode, so that only the peer check decides
    int outcome;
  };
  const Case cases[] = {
      {"other user, blocked by the file mode", {kNobody, kNobody, {}}, false, kCannotConnect},
      {"other user, refused by the peer check", {kNobody, kNobody, {}}, true, kRefused},
      {"member through a supplementary group", {kNobody, kNobody, {group}}, false, kServed},
      {"member through the primary group", {kNobody, group, {}}, false, kServed},
  };
  // The test root itself is private to its creator; open the way down to the socket.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(socket_.c_str(), c.open_socket_mode ? 0666 : 0660), 0);
    EXPECT_EQ(RunAs(c.as, [&] { return TryDevice(socket_); }), c.outcome) << c.name;
  }
  // The server lives on for its own user.
  EXPECT_EQ(TryDevice(socket_), kServed);
}

}  // namespace
}  // namespace kestrel::device::test
