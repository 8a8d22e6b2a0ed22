// The owner of a UDP flow's socket, as the outbound decisions look it up.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/unique_fd.h"
#include "vexdrv/socket_owner.h"

namespace kestrel::vexdrv {
namespace {

sockaddr_in Endpoint(const char* dotted, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, dotted, &address.sin_addr);
  return address;
}

// The tests let the kernel choose the ports, so the flows they look up have to be built from what
// getsockname reports.
std::uint16_t PortOf(int fd) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(bound.sin_port);
}

TEST(FindSocketOwner, FindsUnconnectedAndConnectedUdpSocketsByTheirFlow) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Bound to any address and not connected: it sends to everyone.
  const base::UniqueFd open(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // Port 0 asks the kernel for a free port, which keeps the test clear of ports already in use.
  const sockaddr_in any = Endpoint("0.0.0.0", 0);
  ASSERT_EQ(bind(open.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  // Connected to one peer from a loopback address.
  const base::UniqueFd connected(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // Connecting a UDP socket sends nothing and needs no listener at the peer; it fixes the remote
  // end and makes the kernel pick a local address and port.
  const sockaddr_in peer = Endpoint("127.0.0.9", 5353);
  ASSERT_EQ(connect(connected.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer), 0);

  struct Case {
    const char* what;
    sockaddr_in local;
    sockaddr_in remote;
    bool found;
  };
  const Case cases[] = {
      {"any-bound, to any peer", Endpoint("10.1.2.3", PortOf(open.get())), Endpoint("192.0.2.7", 53), true},
      {"connected, its own peer", Endpoint("127.0.0.1", PortOf(connected.get())), peer, true},
      {"connected, another peer", Endpoint("127.0.0.1", PortOf(connected.get())), Endpoint("127.0.0.9", 53), false},
      {"a port nobody holds", Endpoint("127.0.0.1", 1), Endpoint("127.0.0.9", 53), false},
  };
  for (const Case& c : cases) {
    const SocketOwner owner = FindSocketOwner(SocketTable::kUdp, c.local, c.remote);
    EXPECT_EQ(owner.process_id, c.found ? static_cast<std::uint32_t>(getpid()) : 0u) << c.what;
    EXPECT_EQ(owner.program, c.found ? self : "") << c.what;
  }
  // The same flow as the first row, so the table asked for is the one thing that can change the
  // answer.
  EXPECT_EQ(FindSocketOwner(SocketTable::kTcp, Endpoint("10.1.2.3", PortOf(open.get())), Endpoint("192.0.2.7", 53))
                .process_id,
            0u)
      << "a UDP socket is not in the TCP table";
}

// The IPv6 table: addresses of four words, found by the same rules.
TEST(FindSocketOwner, FindsIpv6UdpSockets) {
  const base::UniqueFd socket6(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 bound{};
  bound.sin6_family = AF_INET6;
  bound.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof bound;
  // A host without IPv6 skips the test instead of failing it.
  if (bind(socket6.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0)
    GTEST_SKIP() << "no IPv6 loopback here";
  // Writes the port chosen by the kernel back into bound, which then serves as the local end of
  // the flow.
  getsockname(socket6.get(), reinterpret_cast<sockaddr*>(&bound), &length);
  sockaddr_in6 remote{};
  remote.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "2001:db8::7", &remote.sin6_addr);
  remote.sin6_port = htons(53);
  EXPECT_EQ(FindSocketOwner(SocketTable::kUdp, bound, remote).process_id, static_cast<std::uint32_t>(getpid()));
  // The copy keeps the port, so only the address differs from the lookup that succeeded.
  sockaddr_in6 elsewhere = bound;
  inet_pton(AF_INET6, "2001:db8::1", &elsewhere.sin6_addr);
  EXPECT_EQ(FindSocketOwner(SocketTable::kUdp, elsewhere, remote).process_id, 0u) << "bound to ::1 only";
}

}  // namespace
}  // namespace kestrel::vexdrv
