/*
 * Runs the proxy on loopback sockets and checks both ends: what the client reads back, and which
 * requests and connections the origins recorded. Each test builds a ProxyFixture, which loads the
 * chosen filter module, starts the proxy and maps made-up host names to loopback ports. The tests
 * then send raw request text and read the replies, so request parsing, filtering, upstream reuse
 * and tunnelling are exercised together. The origins' request lists and connection counts show
 * whether an upstream was kept, replaced or never contacted.
 */
#include "vexdrv/proxy/proxy_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "testsupport/temp_root.h"
#include "vexdrv/proxy/tests/origin_server.h"
#include "vexdrv/testing/core_harness.h"
#include "vexdrv/tests/module/test_module_codes.h"

namespace kestrel::vexdrv::proxy {
namespace {

using test::BodyOf;
using test::ChunkedFraming;
using test::ConnectLoopback;
using test::PatternBody;
using test::ReadResponse;
using test::SendAll;
using test::StatusOf;

// The value is what a failure trace prints: 0 without a module, 1 with the test module, 2 with
// pagesift.
enum class Module { kNone, kTestSift, kPageSift };

// A port that refuses: bound once, then closed.
std::uint16_t ClosedPort() {
  // Port 0 lets the kernel pick a free port, which getsockname reads back. The socket never
  // listens and closes on return, so a later connect is refused as long as nothing else takes the
  // port.
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A listener whose accept queue is full and never drained: further
// connections get no answer to their SYN and stay pending.
class StalledListener {
 public:
  StalledListener() {
    listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_.get(), 0);
    // The kernel chose the port at bind, so it must be read back before the filler can connect to
    // it.
    getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // On Linux a backlog of 0 still leaves room for one finished connection. This one takes that
    // place and is never accepted.
    filler_ = ConnectLoopback(port_);
  }
  std::uint16_t port() const { return port_; }

 private:
  base::UniqueFd listener_;
  base::UniqueFd filler_;
  std::uint16_t port_ = 0;
};

// A core with the chosen module, two origins and a proxy whose resolver
// sends "origin.test" and "other.test" (any port) to them, "closed.test"
// to a refusing port and "stalled.test" to one that never answers;
// numeric addresses resolve as usual.
class ProxyFixture {
 public:
  explicit ProxyFixture(Module module, int connect_timeout_ms = 10000) {
    err::Status loaded = err::kSuccess;
    if (module == Module::kTestSift)
      loaded = harness_.LoadModule(vexdrv::test::TestModuleFolder(), vexdrv::test::kTestModuleName);
    else if (module == Module::kPageSift)
      loaded = harness_.LoadModule(KESTREL_MODULE_DIR, "pagesift");
    EXPECT_EQ(loaded, err::kSuccess);
    // A loaded module must also have registered itself. Otherwise the tests that expect filtering
    // would run against an unfiltered proxy.
    EXPECT_EQ(harness_.core().Registrations().size(), module == Module::kNone ? 0u : 1u);
    // Filled before the proxy starts and not changed afterwards, so the resolver can read the map
    // without a lock.
    ports_ = {{"origin.test", origin_.port()}, {"other.test", other_.port()}, {"closed.test", ClosedPort()}, {"stalled.test", stalled_.port()}};
    ProxyConfig config;
    config.connect_timeout_ms = connect_timeout_ms;
    config.listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    config.resolver = [this](const std::string& host, std::uint16_t port, sockaddr_storage* address,
                             socklen_t* length) {
      const auto found = ports_.find(host);
      if (found == ports_.end()) return host == "127.0.0.1" && ResolveHost(host, port, address, length);
      return ResolveHost("127.0.0.1", found->second, address, length);
    };
    EXPECT_EQ(proxy_.Start(config), err::kSuccess);
  }
  // The resolver holds a pointer to this fixture, so the proxy is stopped while the map and the
  // origins still exist.
  ~ProxyFixture() { proxy_.Stop(); }

  base::UniqueFd Client() { return ConnectLoopback(proxy_.port()); }
  vexdrv::test::CoreHarness& harness() { return harness_; }
  test::OriginServer& origin() { return origin_; }
  test::OriginServer& other() { return other_; }

 private:
  kestrel::test::TempRoot root_;
  vexdrv::test::CoreHarness harness_;
  test::OriginServer origin_;
  test::OriginServer other_;
  StalledListener stalled_;
  std::map<std::string, std::uint16_t> ports_;
  // Declared last, so it is built after the harness whose core it uses and destroyed before it.
  ProxyServer proxy_{harness_.core()};
};

// The target is a full URL for the proxy, or a bare path inside a tunnel. The Host header is "x",
// which the fixture's resolver does not know, so a proxy that went by it instead of the URL would
// fail.
std::string Get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

// The same five exchanges run in order on one client connection, once for each module choice.
// Chunked bodies are compared with their framing, so a proxy that unpacked the chunks would fail
// as well.
TEST(ProxyServer, BodiesArriveByteIdenticalOnOneKeptAliveUpstream) {
  const std::string posted = PatternBody(150000);
  struct Exchange {
    std::string request;
    std::string body;           // the reply's body as the client must see it
    std::string origin_head;    // how the request line reached the origin
  };
  const Exchange exchanges[] = {
      {Get("http://origin.test/length/100000"), PatternBody(100000), "GET /length/100000 HTTP/1.1\r\n"},
      {Get("http://origin.test/chunked/70000"), ChunkedFraming(PatternBody(70000)), "GET /chunked/70000 HTTP/1.1\r\n"},
      {Get("http://origin.test/length/0"), "", "GET /length/0 HTTP/1.1\r\n"},
      {"POST http://origin.test/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 150000\r\n\r\n" + posted, posted,
       "POST /echo HTTP/1.1\r\n"},
      {"POST http://origin.test/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           ChunkedFraming(posted),
       ChunkedFraming(posted), "POST /echo HTTP/1.1\r\n"},
  };
  for (const Module module : {Module::kNone, Module::kTestSift, Module::kPageSift}) {
    SCOPED_TRACE(static_cast<int>(module));
    ProxyFixture fixture(module);
    base::UniqueFd client = fixture.Client();
    ASSERT_TRUE(client.valid());
    for (const auto& exchange : exchanges) {
      ASSERT_TRUE(SendAll(client.get(), exchange.request));
      const std::string response = ReadResponse(client.get());
      EXPECT_EQ(StatusOf(response), 200) << exchange.origin_head;
      // Compared with == inside EXPECT_TRUE so that a mismatch does not print bodies of 150000
      // bytes.
      EXPECT_TRUE(BodyOf(response) == exchange.body) << exchange.origin_head;
    }
    const auto requests = fixture.origin().requests();
    // The counts must agree before the loop uses a request's index to look up its exchange.
    ASSERT_EQ(requests.size(), std::size(exchanges));
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_TRUE(requests[i].starts_with(exchanges[i].origin_head));
    EXPECT_EQ(fixture.origin().connections(), 1u);
  }
}

// The test module's count of the blocks it was handed.
std::uint32_t BlocksSeen(vexdrv::test::CoreHarness& harness) {
  // Only the first four bytes of the answer are used. A failed call counts as 0, which the waiting
  // loop below takes as not started yet.
  const auto answer = harness.Control(vexdrv::test::kCodeCounters, {}, 8);
  std::uint32_t seen = 0;
  if (answer.success) std::memcpy(&seen, answer.output.data(), sizeof seen);
  return seen;
}

// A filter that holds everything (a page waiting for the user's answer) does
// not make the proxy read the whole body into memory: the server stops being
// read once the filter holds about a megabyte, and once the filter lets go
// the rest flows with nothing lost.
TEST(ProxyServer, DataTheFilterHoldsStopsTheReadingOfTheServer) {
  using vexdrv::test::ReceiveMode;
  ProxyFixture fixture(Module::kTestSift);
  const auto set_mode = [&](ReceiveMode mode) {
    const auto value = static_cast<std::uint32_t>(mode);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    ASSERT_TRUE(fixture.harness().Control(vexdrv::test::kCodeSetMode, {bytes, sizeof value}).success);
  };
  // Set before the request is sent, so that the filter holds the reply from its first block on.
  set_mode(ReceiveMode::kHold);
  constexpr std::size_t kBody = 16 * 1024 * 1024;
  base::UniqueFd client = fixture.Client();
  ASSERT_TRUE(SendAll(client.get(), Get("http://origin.test/length/" + std::to_string(kBody))));

  // Wait until the count stops growing (a bounded wait, not a measure of speed).
  std::uint32_t seen = 0;
  // Five repeats of the same reading, 20 ms apart, count as stopped. Readings of 0, 9, 17 and then
  // five more times 17 end the loop; a 0 resets the counter, so a slow start is not taken for a
  // stall. The 400 rounds limit the sleeping to 8 seconds.
  for (int still = 0, i = 0; still < 5 && i < 400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint32_t now = BlocksSeen(fixture.harness());
    still = now == seen && now > 0 ? still + 1 : 0;
    seen = now;
  }
  // With no block seen the upper limit below would hold without proving anything.
  ASSERT_GT(seen, 0u);
  // Blocks are at most 64 KiB: reading all of it would take 256 or more.
  EXPECT_LT(seen, 128u);

  // The mode changes before the release, so that blocks read after it pass straight through
  // instead of being held again.
  set_mode(ReceiveMode::kPassAtOnce);
  ASSERT_TRUE(fixture.harness().Control(vexdrv::test::kCodeReleaseHeld).success);
  const std::string response = ReadResponse(client.get());
  EXPECT_EQ(StatusOf(response), 200);
  EXPECT_TRUE(BodyOf(response) == PatternBody(kBody));
}

TEST(ProxyServer, AChangeOfHostOpensANewUpstreamAndPortsOutsideTheFilterPass) {
  ProxyFixture fixture(Module::kTestSift);
  base::UniqueFd client = fixture.Client();
  // The same origin under its real port. The filter leaves ports other than 80 alone, so "/ad"
  // gets the origin's own 404 here.
  const std::string direct = "http://127.0.0.1:" + std::to_string(fixture.origin().port());
  // "/ad" is answered by the filter on port 80 only.
  const struct {
    std::string target;
    int status;
    std::string body;
  } steps[] = {
      {"http://origin.test/length/10", 200, PatternBody(10)},
      {"http://other.test/length/20", 200, PatternBody(20)},
      {"http://origin.test/length/30", 200, PatternBody(30)},
      {direct + "/ad", 404, ""},
      {direct + "/length/40", 200, PatternBody(40)},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(SendAll(client.get(), Get(step.target)));
    const std::string response = ReadResponse(client.get());
    EXPECT_EQ(StatusOf(response), step.status) << step.target;
    EXPECT_EQ(BodyOf(response), step.body) << step.target;
  }
  EXPECT_EQ(fixture.origin().requests().size(), 4u);
  EXPECT_EQ(fixture.other().requests().size(), 1u);
  // The first request opens one connection, the return from "other.test" a second, and the numeric
  // address a third, although the server is the same. The last two steps share that third one.
  EXPECT_EQ(fixture.origin().connections(), 3u);
}

TEST(ProxyServer, TheFiltersOwnReplyReachesTheClientInsteadOfTheRequest) {
  ProxyFixture fixture(Module::kTestSift);
  base::UniqueFd client = fixture.Client();
  // The answered request's body goes nowhere; the next request still works.
  ASSERT_TRUE(SendAll(client.get(), "GET http://origin.test/ad HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody"));
  // Exactly the reply's length is read, so the status line and headers are compared too. Had the
  // four body bytes stayed in the buffer, the next request would start with "bodyGET" and fail.
  const std::string reply = vexdrv::test::kAdReply;
  EXPECT_EQ(test::ReadCount(client.get(), reply.size()), reply);
  ASSERT_TRUE(SendAll(client.get(), Get("http://origin.test/length/5")));
  EXPECT_EQ(BodyOf(ReadResponse(client.get())), PatternBody(5));
  const auto requests = fixture.origin().requests();
  // Only the second request got through; the origin never heard of "/ad".
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /length/5 "));
}

TEST(ProxyServer, ConnectTunnelsUnfiltered) {
  ProxyFixture fixture(Module::kTestSift);
  base::UniqueFd client = fixture.Client();
  // Port 80 is chosen on purpose: the filter does act on plain requests to it, so an untouched
  // "/ad" shows that the tunnel itself is exempt.
  ASSERT_TRUE(SendAll(client.get(), "CONNECT origin.test:80 HTTP/1.1\r\nHost: origin.test:80\r\n\r\n"));
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  EXPECT_EQ(test::ReadCount(client.get(), established.size()), established);
  // Inside the tunnel the filter would have answered "/ad" itself.
  for (const auto& [path, status] : {std::pair{"/ad", 404}, std::pair{"/length/3000", 200}}) {
    ASSERT_TRUE(SendAll(client.get(), Get(path)));
    EXPECT_EQ(StatusOf(ReadResponse(client.get())), status) << path;
  }
  EXPECT_EQ(fixture.origin().requests().size(), 2u);
}

TEST(ProxyServer, FailuresAnswerWithTheirStatusAndClose) {
  // The short connect timeout keeps the "stalled.test" case quick; the default would make it wait
  // 10 seconds.
  ProxyFixture fixture(Module::kNone, 200);
  // An unknown name or a refused connect gives 502, a connect that times out 504, a request that
  // cannot be read or names no host 400, and an oversized head 431. The first of the two big heads
  // never ends, so the limit has to apply while the head is still arriving.
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {Get("http://nowhere.test/"), 502},
      {Get("http://closed.test/"), 502},
      {Get("http://stalled.test/"), 504},
      {"CONNECT closed.test:443 HTTP/1.1\r\n\r\n", 502},
      {"\x16\x03\x01\x02\x05hello\r\n\r\n", 400},
      {"HELLO\r\n\r\n", 400},
      {"GET /no-host HTTP/1.1\r\n\r\n", 400},
      {"GET http://origin.test/ HTTP/1.1\r\nX-Big: " + std::string(70000, 'a'), 431},
      {"GET http://origin.test/ HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    // Each failure ends its connection, so each case needs a client of its own.
    base::UniqueFd client = fixture.Client();
    ASSERT_TRUE(SendAll(client.get(), c.request));
    const std::string response = ReadResponse(client.get());
    EXPECT_EQ(StatusOf(response), c.status) << c.request.substr(0, 40);
    EXPECT_TRUE(test::ClosedByPeer(client.get())) << c.request.substr(0, 40);
  }
  // The oversized requests name a working origin, yet must be refused before anything is sent to
  // it.
  EXPECT_TRUE(fixture.origin().requests().empty());
}

}  // namespace
}  // namespace kestrel::vexdrv::proxy
