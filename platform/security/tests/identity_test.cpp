/*
 * Checks the trust rule on plain values first, then the parts that ask the kernel: peer
 * credentials over Unix sockets, path ownership and the administrator check. Cases under another
 * user run in a forked child, since a process that gives up root cannot switch back, and hand
 * their verdict back as an exit code. Those cases are skipped unless the tests run as root.
 */
#include "security/identity.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/root.h"
#include "security/administrator.h"
#include "security/tests/run_as.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_root.h"

namespace kestrel::security {
namespace {

struct TrustCase {
  const char* name;
  Identity who;
  Owner owner;
  bool trusted;
};

TEST(IsTrustedBy, RootOwnerOrGroupMember) {
  // User 1000 and group 2000 differ, so a mix-up of uid and gid shows in the last case.
  const Owner owner{1000, 2000};
  const TrustCase cases[] = {
      {"root", {0, 5, {}}, owner, true},
      {"owner user", {1000, 5, {}}, owner, true},
      {"primary group", {1500, 2000, {}}, owner, true},
      {"supplementary group", {1500, 5, {7, 2000, 9}}, owner, true},
      {"stranger", {1500, 5, {7, 9}}, owner, false},
      {"owner's gid as uid is no match", {2000, 5, {}}, owner, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTrustedBy(c.who, c.owner), c.trusted) << c.name;
}

// A listening socket in the abstract namespace, so that a child of any user
// can reach it whatever the folder permissions.
class AbstractListener {
 public:
  AbstractListener() {
    addr_.sun_family = AF_UNIX;
    std::string name = "kestrel-identity-test-" + std::to_string(getpid());
    // The name starts at the second byte: the zero byte left in front marks an abstract address.
    std::copy(name.begin(), name.end(), addr_.sun_path + 1);
    // Trailing bytes count in abstract names, so the length stops at the name's end: 2 + 1 + name
    // size on Linux.
    len_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr_), len_) != 0 || listen(fd_, 4) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~AbstractListener() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int Accept() const { return accept(fd_, nullptr, nullptr); }

  // Connects and keeps the connection until the parent has read the peer's credentials.
  int ConnectAndWait() const {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr_), len_) != 0) return 1;
    char byte;
    // Exit codes: 0 after the parent's byte, 2 when the connection ends without one; 1 above means
    // no connection.
    return read(fd, &byte, 1) == 1 ? 0 : 2;
  }

 private:
  sockaddr_un addr_{};
  socklen_t len_ = 0;
  int fd_ = -1;
};

TEST(PeerIdentity, SameProcessMatchesProcessIdentity) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Identity peer;
  ASSERT_TRUE(PeerIdentity(fds[0], &peer));
  Identity self = ProcessIdentity();
  EXPECT_EQ(peer.uid, self.uid);
  EXPECT_EQ(peer.gid, self.gid);
  // The two calls need not list groups in the same order.
  std::sort(peer.groups.begin(), peer.groups.end());
  std::sort(self.groups.begin(), self.groups.end());
  EXPECT_EQ(peer.groups, self.groups);
  close(fds[0]);
  close(fds[1]);
}

TEST(PeerIdentity, ReportsAnotherUsersCredentials) {
  if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  AbstractListener listener;
  ASSERT_TRUE(listener.ok());
  // The groups are listed in ascending order because the peer's list is sorted before the
  // comparison.
  const Identity as{test::kNobody, 4141, {4242, 4343, 4444}};

  // The child connects even when it could not switch, so that the parent never waits in vain.
  test::ChildProcess child([&](test::ChildProcess&) {
    const bool switched = test::SwitchTo(as);
    const int connected = listener.ConnectAndWait();
    // 3 tells a failed switch apart from the connection codes 1 and 2.
    return switched ? connected : 3;
  });
  ASSERT_TRUE(child.started());

  // The listener exists before the fork, so a child that connects early waits in the backlog.
  int conn = listener.Accept();
  ASSERT_GE(conn, 0);
  Identity peer;
  ASSERT_TRUE(PeerIdentity(conn, &peer));
  ASSERT_EQ(write(conn, "x", 1), 1);
  close(conn);
  EXPECT_EQ(child.Join(), 0);

  EXPECT_EQ(peer.uid, as.uid);
  EXPECT_EQ(peer.gid, as.gid);
  std::sort(peer.groups.begin(), peer.groups.end());
  EXPECT_EQ(peer.groups, as.groups);
}

TEST(OwnerOf, MissingPathFails) {
  test::TempRoot root;
  Owner owner;
  EXPECT_FALSE(OwnerOf(root.path() / "absent", &owner));
  ASSERT_TRUE(OwnerOf(root.path(), &owner));
  EXPECT_EQ(owner.uid, geteuid());
}

struct AdminCase {
  const char* name;
  Owner root_owner;  // given to the root folder before the check
  Identity as;       // who asks
  bool administrator;
};

TEST(IsAdministrator, RootOwnerOrMemberOfRootGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  const AdminCase cases[] = {
      {"stranger", {0, 0}, {test::kNobody, test::kNobody, {}}, false},
      {"owner of the root", {test::kNobody, 0}, {test::kNobody, test::kNobody, {}}, true},
      {"primary group of the root", {0, 4646}, {test::kNobody, 4646, {}}, true},
      {"supplementary group of the root", {0, 4646}, {test::kNobody, test::kNobody, {4545, 4646}}, true},
      {"other groups only", {0, 4646}, {test::kNobody, 4545, {4747}}, false},
  };
  for (const auto& c : cases) {
    test::TempRoot root;
    // Ownership is set before the fork, so the child's check sees it.
    ASSERT_EQ(chown(root.path().c_str(), c.root_owner.uid, c.root_owner.gid), 0);
    // A failed switch yields -1, which matches neither verdict, so it cannot pass for a refusal.
    EXPECT_EQ(test::RunAs(c.as, [] { return IsAdministrator() ? 1 : 0; }), c.administrator ? 1 : 0) << c.name;
  }
}

TEST(IsAdministrator, WithoutRootFolderOnlyRootIs) {
  if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  test::TempRoot root;
  // This names a path without making the folder, so the ownership lookup fails and the effective
  // uid alone decides.
  root::SetRoot(root.path() / "not-made");
  EXPECT_TRUE(IsAdministrator());
  EXPECT_EQ(test::RunAs({test::kNobody, test::kNobody, {}}, [] { return IsAdministrator() ? 1 : 0; }), 0);
}

}  // namespace
}  // namespace kestrel::security
