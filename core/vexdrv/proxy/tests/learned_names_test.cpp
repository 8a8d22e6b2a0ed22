// The names the proxy resolves go into the core's host-name table.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testsupport/temp_root.h"
#include "vexdrv/proxy/proxy_server.h"
#include "vexdrv/proxy/tests/origin_server.h"
#include "vexdrv/testing/core_harness.h"

namespace kestrel::vexdrv::proxy {
namespace {

using vexdrv::test::Ipv4;

// Answers every host with one fixed address of the given family.
Resolver FixedResolver(int family, bool resolves) {
  return [family, resolves](const std::string&, std::uint16_t port, sockaddr_storage* address, socklen_t* length) {
    // A failed lookup leaves the address and length untouched, so there is nothing a caller could
    // learn from.
    if (!resolves) return false;
    std::memset(address, 0, sizeof(*address));
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(address);
      in->sin_family = AF_INET;
      in->sin_port = htons(port);
      in->sin_addr.s_addr = Ipv4("10.1.2.3");
      *length = sizeof(*in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(port);
      in6->sin6_addr = in6addr_loopback;
      *length = sizeof(*in6);
    }
    return true;
  };
}

// Each row wraps a fixed resolver in LearningResolver and gives it a table of its own, so a name
// learned in one row cannot satisfy another.
TEST(LearningResolver, LearnsNamesResolvedToIpv4Only) {
  struct Case {
    const char* host;
    int family;
    bool resolves;
    const char* learned;  // the name of 10.1.2.3 afterwards
  } cases[] = {
      {"www.shop.test", AF_INET, true, "www.shop.test"},
      {"10.9.9.9", AF_INET, true, ""},  // an address is no name
      {"www.shop.test", AF_INET, false, ""},
      {"www.shop.test", AF_INET6, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.family) + " " + std::to_string(c.resolves));
    HostNameTable table;
    const Resolver resolver = LearningResolver(FixedResolver(c.family, c.resolves), table);
    sockaddr_storage address{};
    socklen_t length = 0;
    // The wrapper must hand on the inner resolver's answer whether or not it learned anything.
    EXPECT_EQ(resolver(c.host, 80, &address, &length), c.resolves);
    EXPECT_EQ(table.NameOf(Ipv4("10.1.2.3")), c.learned);
    EXPECT_EQ(table.size(), std::string(c.learned).empty() ? 0u : 1u);
  }
}

// Runs the same learning through a whole proxy: a client request makes it resolve a name, and the
// core's table must then know that name.
TEST(LearningResolver, TheProxyLearnsTheTargetsItResolves) {
  kestrel::test::TempRoot root;
  vexdrv::test::CoreHarness harness;
  test::OriginServer origin;
  ProxyConfig config;
  config.listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Ignores the port asked for, 80 here, and leads to the origin's own port. It refers to
  // `origin`, which is declared before the proxy and so outlives it.
  config.resolver = [&origin](const std::string& host, std::uint16_t, sockaddr_storage* address, socklen_t* length) {
    return host == "named.test" && ResolveHost("127.0.0.1", origin.port(), address, length);
  };
  ProxyServer proxy(harness.core());
  ASSERT_EQ(proxy.Start(config), err::kSuccess);
  // Nothing is known before the request, so the name found later must come from it.
  EXPECT_EQ(harness.core().host_names().NameOf(Ipv4("127.0.0.1")), "");
  base::UniqueFd client = test::ConnectLoopback(proxy.port());
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(test::SendAll(client.get(), "GET http://named.test/length/10 HTTP/1.1\r\nHost: named.test\r\n\r\n"));
  // Waiting for the reply also orders the test: the proxy had to resolve the name before it could
  // reach the origin, so the next check does not race with the lookup.
  EXPECT_EQ(test::StatusOf(test::ReadResponse(client.get())), 200);
  EXPECT_EQ(harness.core().host_names().NameOf(Ipv4("127.0.0.1")), "named.test");
  proxy.Stop();
}

}  // namespace
}  // namespace kestrel::vexdrv::proxy
