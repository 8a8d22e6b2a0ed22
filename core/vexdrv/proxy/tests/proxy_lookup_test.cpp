// Target names are resolved off the event loops: a name that takes long
// holds up only its own client, and a client that leaves meanwhile is safe.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/temp_root.h"
#include "vexdrv/proxy/proxy_server.h"
#include "vexdrv/proxy/tests/held_resolver.h"
#include "vexdrv/proxy/tests/origin_server.h"
#include "vexdrv/testing/core_harness.h"

namespace kestrel::vexdrv::proxy {
namespace {

using test::BodyOf;
using test::PatternBody;
using test::ReadResponse;
using test::SendAll;
using test::StatusOf;

std::string Get(const std::string& host, const std::string& path) {
  return "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// One event loop only: a lookup on it would hold up every client.
class HeldLookupProxy {
 public:
  explicit HeldLookupProxy(int connect_timeout_ms = 10000) {
    ProxyConfig config;
    config.listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    config.threads = 1;
    config.connect_timeout_ms = connect_timeout_ms;
    config.resolver = held_.resolver();
    EXPECT_EQ(proxy_.Start(config), err::kSuccess);
  }
  ~HeldLookupProxy() {
    held_.Release();
    proxy_.Stop();
  }

  base::UniqueFd Client() { return test::ConnectLoopback(proxy_.port()); }
  test::HeldResolver& held() { return held_; }

 private:
  kestrel::test::TempRoot root_;
  vexdrv::test::CoreHarness harness_;
  test::OriginServer origin_;
  test::HeldResolver held_{"slow.test", origin_.port()};
  ProxyServer proxy_{harness_.core()};
};

TEST(ProxyLookups, ASlowNameHoldsUpOnlyItsOwnClient) {
  HeldLookupProxy proxy;
  base::UniqueFd slow = proxy.Client();
  base::UniqueFd gone = proxy.Client();
  ASSERT_TRUE(slow.valid() && gone.valid());
  ASSERT_TRUE(SendAll(slow.get(), Get("slow.test", "/length/10")));
  ASSERT_TRUE(SendAll(gone.get(), Get("slow.test", "/length/10")));
  proxy.held().WaitHeld(2);
  // Its session ends while its name is being resolved; the answer is dropped.
  gone.Reset();

  base::UniqueFd fast = proxy.Client();
  ASSERT_TRUE(fast.valid());
  ASSERT_TRUE(SendAll(fast.get(), Get("fast.test", "/length/100")));
  const std::string response = ReadResponse(fast.get());
  EXPECT_EQ(StatusOf(response), 200);
  EXPECT_EQ(BodyOf(response), PatternBody(100));

  proxy.held().Release();
  const std::string late = ReadResponse(slow.get());
  EXPECT_EQ(StatusOf(late), 200);
  EXPECT_EQ(BodyOf(late), PatternBody(10));
}

TEST(ProxyLookups, TheConnectTimeoutCoversTheLookup) {
  HeldLookupProxy proxy(200);
  base::UniqueFd client = proxy.Client();
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(SendAll(client.get(), Get("slow.test", "/length/10")));
  EXPECT_EQ(StatusOf(ReadResponse(client.get())), 504);
  EXPECT_TRUE(test::ClosedByPeer(client.get()));
}

// Lookups end on the pool's threads while the loop takes earlier wakes:
// none of them may be lost, or its client waits for the connect timeout.
// The last lookup of each wave is the one a lost wake would strand.
TEST(ProxyLookups, NoLookupsAnswerIsLostWhileTheLoopTakesOthers) {
  kestrel::test::TempRoot root;
  vexdrv::test::CoreHarness harness;
  test::OriginServer origin;
  ProxyServer proxy(harness.core());
  ProxyConfig config;
  config.listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  config.threads = 1;
  config.resolver_threads = 4;
  config.connect_timeout_ms = 3000;
  config.resolver = [port = origin.port()](const std::string&, std::uint16_t, sockaddr_storage* address,
                                           socklen_t* length) { return ResolveHost("127.0.0.1", port, address, length); };
  ASSERT_EQ(proxy.Start(config), err::kSuccess);
  constexpr int kWaves = 150, kWave = 3;
  std::vector<base::UniqueFd> clients;
  for (int i = 0; i < kWave; ++i) clients.push_back(test::ConnectLoopback(proxy.port()));
  std::string wrong;
  for (int wave = 0; wave < kWaves; ++wave) {
    // A new host name on each request: each one is looked up.
    const std::string host = std::string("h").append(std::to_string(wave)).append(".test");
    for (int i = 0; i < kWave; ++i) ASSERT_TRUE(SendAll(clients[i].get(), Get(host, "/length/10")));
    for (int i = 0; i < kWave; ++i) {
      const std::string response = ReadResponse(clients[i].get());
      if (StatusOf(response) != 200)
        wrong.append(" ").append(std::to_string(wave)).append(":").append(std::to_string(StatusOf(response)));
    }
    if (!wrong.empty()) break;
  }
  EXPECT_EQ(wrong, "");
  proxy.Stop();
}

}  // namespace
}  // namespace kestrel::vexdrv::proxy
