/*
 * Checks FindPeerOwner against real loopback connections: given both ends of an accepted socket,
 * it must name the process id and executable of whoever holds the client end. AcceptOne builds the
 * IPv4 connections and leaves the client side to a callback, which connects from this process or
 * from a forked child; the IPv6 test sets up its own. The client end stays open until the lookup
 * is done. The negative cases change the peer address and expect process id 0.
 */
#include "vexdrv/proxy/socket_owner.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/unique_fd.h"
#include "testsupport/child_process.h"
#include "vexdrv/proxy/tests/origin_server.h"

namespace kestrel::vexdrv::proxy {
namespace {

// Both addresses are read from the accepted socket, so peer is the client's own address and port.
struct Accepted {
  base::UniqueFd server;
  sockaddr_in local{}, peer{};
};

// A loopback listener; `connect` makes the client connection to its port.
Accepted AcceptOne(const std::function<void(std::uint16_t port)>& connect) {
  base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, so the kernel picks a free one; getsockname below reads it back for
  // the callback.
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listener.get(), 1), 0);
  getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
  // The kernel finishes the handshake for a listening socket by itself, so connect can return
  // before accept is called and one thread can play both ends.
  connect(ntohs(address.sin_port));
  Accepted a;
  a.server.Reset(::accept(listener.get(), nullptr, nullptr));
  length = sizeof a.local;
  getsockname(a.server.get(), reinterpret_cast<sockaddr*>(&a.local), &length);
  length = sizeof a.peer;
  getpeername(a.server.get(), reinterpret_cast<sockaddr*>(&a.peer), &length);
  return a;
}

const std::string kOwnProgram = std::filesystem::read_symlink("/proc/self/exe").string();

TEST(FindPeerOwner, FindsTheProcessAtTheOtherEndAndNothingForAStranger) {
  base::UniqueFd client;
  const Accepted a = AcceptOne([&](std::uint16_t port) { client = test::ConnectLoopback(port); });
  ASSERT_TRUE(a.server.valid());
  const SocketOwner owner = FindPeerOwner(a.local, a.peer);
  EXPECT_EQ(owner.process_id, static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(owner.program, kOwnProgram);

  // A peer port with no socket behind it names no one.
  sockaddr_in stranger = a.peer;
  // Port 1 stands in for the stranger, or 2 if the client itself has port 1, so the altered
  // address differs from the real one.
  stranger.sin_port = htons(ntohs(a.peer.sin_port) == 1 ? 2 : 1);
  const SocketOwner none = FindPeerOwner(a.local, stranger);
  EXPECT_EQ(none.process_id, 0u);
  EXPECT_TRUE(none.program.empty());
}

// With both ends in one process, a lookup that named the acceptor would pass as well; a forked
// client gives the two ends different process ids.
TEST(FindPeerOwner, NamesTheConnectingProcessNotTheAcceptingOne) {
  std::unique_ptr<kestrel::test::ChildProcess> child;
  const Accepted a = AcceptOne([&](std::uint16_t port) {
    child = std::make_unique<kestrel::test::ChildProcess>([port](kestrel::test::ChildProcess& self) {
      const base::UniqueFd fd = test::ConnectLoopback(port);
      self.Tell(fd.valid() ? 'c' : 'x');
      self.Hear();  // keeps the socket open until the parent has looked
      return 0;
    });
    ASSERT_TRUE(child->started());
    ASSERT_EQ(child->Hear(), 'c');
  });
  ASSERT_TRUE(a.server.valid());
  const SocketOwner owner = FindPeerOwner(a.local, a.peer);
  EXPECT_EQ(owner.process_id, static_cast<std::uint32_t>(child->pid()));
  EXPECT_EQ(owner.program, kOwnProgram);  // the forked child runs the same executable
  // Ends the child's Hear, so it closes its socket and exits with 0.
  child->Tell('q');
  EXPECT_EQ(child->Join(), 0);
}

// A client on [::1]: the IPv6 tables name it as well.
TEST(FindPeerOwner, FindsAnIpv6Client) {
  base::UniqueFd listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
  const base::UniqueFd client(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const base::UniqueFd server(::accept(listener.get(), nullptr, nullptr));
  // As the proxy holds them: of either family.
  sockaddr_storage local{}, peer{};
  // getsockname overwrites length with the size it stored, so it is set to the full room before
  // each call.
  length = sizeof local;
  getsockname(server.get(), reinterpret_cast<sockaddr*>(&local), &length);
  length = sizeof peer;
  getpeername(server.get(), reinterpret_cast<sockaddr*>(&peer), &length);
  const SocketOwner owner = FindPeerOwner(local, peer);
  EXPECT_EQ(owner.process_id, static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(owner.program, kOwnProgram);
  sockaddr_storage stranger = peer;
  auto& port = reinterpret_cast<sockaddr_in6&>(stranger).sin6_port;
  port = htons(ntohs(port) == 1 ? 2 : 1);
  EXPECT_EQ(FindPeerOwner(local, stranger).process_id, 0u);
  sockaddr_storage mixed = peer;
  mixed.ss_family = AF_INET;
  EXPECT_EQ(FindPeerOwner(local, mixed).process_id, 0u) << "ends of two families";
}

}  // namespace
}  // namespace kestrel::vexdrv::proxy
