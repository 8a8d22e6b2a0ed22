// IPv6 on both sides of the proxy: targets with IPv6 addresses (given or
// resolved) are connected over IPv6, and the proxy listens on an IPv6
// address when told.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "testsupport/temp_root.h"
#include "vexdrv/proxy/proxy_server.h"
#include "vexdrv/proxy/tests/origin_server.h"
#include "vexdrv/testing/core_harness.h"

namespace kestrel::vexdrv::proxy {
namespace {

// Content-Length must match the body: "over v6" is 7 bytes. Connection: close fits Serve(), which
// answers one request per connection and then drops it.
constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nover v6";

// Takes the port in host order. Port 0 lets the kernel pick a free one at bind.
sockaddr_in6 Ipv6Loopback(std::uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  return address;
}

// Answers each connection on [::1] with kAnswer once its request head is in,
// and keeps the head.
class Ipv6Origin {
 public:
  Ipv6Origin() {
    listener_.Reset(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address = Ipv6Loopback(0);
    socklen_t length = sizeof address;
    // Any failure here leaves port_ at 0 and starts no thread, which the test checks for before it
    // uses the origin. On success getsockname overwrites address, so the port read from it is the
    // one the kernel chose, not the 0 passed to bind.
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 8) != 0 ||
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin6_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Ipv6Origin() {
    ::shutdown(listener_.get(), SHUT_RDWR);  // ends the accept
    // Joined before the members are destroyed, so Serve() never uses a closed listener_. The
    // thread is not joinable when the constructor gave up early.
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  // Handles one connection at a time on the single thread; client closes at the end of each pass.
  // A failed accept, such as after the destructor's shutdown, ends the loop.
  void Serve() {
    for (;;) {
      base::UniqueFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.valid()) return;
      std::string head;
      char buffer[4096];
      ssize_t n = 0;
      // Searches all the bytes gathered so far, so a blank line split across two reads is still
      // found. An end of stream or an error also stops the reading, and the answer is sent even
      // then.
      while (head.find("\r\n\r\n") == std::string::npos && (n = ::recv(client.get(), buffer, sizeof buffer, 0)) > 0)
        head.append(buffer, static_cast<std::size_t>(n));
      test::SendAll(client.get(), kAnswer);
    }
  }

  base::UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A proxy whose resolver knows "v6only.test" by its IPv6 address alone.
class Ipv6Proxy {
 public:
  explicit Ipv6Proxy(bool listen_ipv6) {
    ProxyConfig config;
    config.listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_ipv6) config.listen_ipv6 = Ipv6Loopback(0);
    config.resolver = [](const std::string& host, std::uint16_t port, sockaddr_storage* address, socklen_t* length) {
      return ResolveHost(host == "v6only.test" ? "::1" : host, port, address, length);
    };
    EXPECT_EQ(proxy_.Start(config), err::kSuccess);
  }
  ~Ipv6Proxy() { proxy_.Stop(); }

  // The family must match how the proxy was set up: IPv6 works only when listen_ipv6 was true. A
  // failed connect gives an invalid descriptor.
  base::UniqueFd Client(bool ipv6) {
    if (!ipv6) return test::ConnectLoopback(proxy_.port());
    base::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in6 address = Ipv6Loopback(proxy_.port());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fd.Reset();
    return fd;
  }

 private:
  kestrel::test::TempRoot root_;
  vexdrv::test::CoreHarness harness_;
  // Declared after harness_ because it is built from its core, and so destroyed before it.
  ProxyServer proxy_{harness_.core()};
};

TEST(ProxyIpv6, TargetsAndListenerOnIpv6Loopback) {
  Ipv6Origin origin;
  ASSERT_NE(origin.port(), 0) << "no IPv6 loopback here";
  const std::string port = std::to_string(origin.port());
  struct Case {
    bool listen_ipv6;
    std::string authority;
  };
  // An address literal, a name that resolves to IPv6 alone, then IPv6 on both sides. The first two
  // reach the proxy over IPv4, so it has to cross families.
  const Case cases[] = {
      {false, "[::1]:" + port},
      {false, "v6only.test:" + port},
      {true, "[::1]:" + port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authority + (c.listen_ipv6 ? " to a proxy on [::1]" : ""));
    // A new proxy for each case, stopped at the end of the pass, while the one origin serves them
    // all.
    Ipv6Proxy proxy(c.listen_ipv6);
    base::UniqueFd client = proxy.Client(c.listen_ipv6);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(test::SendAll(client.get(), "GET http://" + c.authority + "/page HTTP/1.1\r\nHost: " + c.authority +
                                                "\r\n\r\n"));
    const std::string response = test::ReadResponse(client.get());
    EXPECT_EQ(test::StatusOf(response), 200);
    EXPECT_EQ(test::BodyOf(response), "over v6");
  }
}

}  // namespace
}  // namespace kestrel::vexdrv::proxy
