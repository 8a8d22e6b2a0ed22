// The proxy's data path with a filter that holds and releases blocks its own
// way: what reaches the client is the server's body in order, and a client
// that does not read stops the reading of the server.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "testsupport/temp_root.h"
#include "vexdrv/proxy/proxy_server.h"
#include "vexdrv/proxy/tests/origin_server.h"
#include "vexdrv/testing/core_harness.h"
#include "vexdrv/tests/module/test_module_codes.h"

namespace kestrel::vexdrv::proxy {
namespace {

using test::BodyOf;
using test::PatternBody;
using test::ReadResponse;
using test::SendAll;
using test::StatusOf;
using vexdrv::test::ReceiveMode;

// The test filter behind a proxy whose resolver sends every name to one origin.
class DataPathFixture {
 public:
  DataPathFixture() {
    EXPECT_EQ(harness_.LoadModule(vexdrv::test::TestModuleFolder(), vexdrv::test::kTestModuleName), err::kSuccess);
    ProxyConfig config;
    config.listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    config.resolver = [port = origin_.port()](const std::string&, std::uint16_t, sockaddr_storage* address,
                                              socklen_t* length) {
      return ResolveHost("127.0.0.1", port, address, length);
    };
    EXPECT_EQ(proxy_.Start(config), err::kSuccess);
  }
  ~DataPathFixture() { proxy_.Stop(); }

  // A client whose receive buffer is small, so that what it leaves unread
  // backs up into the proxy soon.
  base::UniqueFd Client(int receive_buffer = 0) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receive_buffer) setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(proxy_.port());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fd.Reset();
    return fd;
  }

  bool Control(std::uint32_t code, std::uint32_t value) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    return harness_.Control(code, {bytes, sizeof value}).success;
  }
  bool Control(std::uint32_t code) { return harness_.Control(code).success; }

  // The filter's count of the blocks it was handed, once it stops growing
  // (a bounded wait, not a measure of speed).
  std::uint32_t SettledBlocks() {
    std::uint32_t seen = 0;
    for (int still = 0, i = 0; still < 5 && i < 400; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::uint32_t now = 0;
      const auto answer = harness_.Control(vexdrv::test::kCodeCounters, {}, 8);
      if (answer.success) std::memcpy(&now, answer.output.data(), sizeof now);
      still = now == seen && now > 0 ? still + 1 : 0;
      seen = now;
    }
    return seen;
  }

 private:
  kestrel::test::TempRoot root_;
  vexdrv::test::CoreHarness harness_;
  test::OriginServer origin_;
  ProxyServer proxy_{harness_.core()};
};

std::string Get(std::size_t size) {
  return "GET http://origin.test/length/" + std::to_string(size) + " HTTP/1.1\r\nHost: origin.test\r\n\r\n";
}

// Held blocks let go all at once, newest first, or from the filter's own
// thread arrive whole and in order, also on a second request after them.
TEST(ProxyDataPath, HeldBlocksReachTheClientInOrderHoweverReleased) {
  constexpr std::size_t kBody = 300000;
  for (const std::uint32_t release :
       {vexdrv::test::kCodeReleaseHeld, vexdrv::test::kCodeReleaseReversed, vexdrv::test::kCodeReleaseOnThread}) {
    SCOPED_TRACE(release);
    DataPathFixture fixture;
    ASSERT_TRUE(fixture.Control(vexdrv::test::kCodeSetMode, static_cast<std::uint32_t>(ReceiveMode::kHold)));
    base::UniqueFd client = fixture.Client();
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(SendAll(client.get(), Get(kBody)));
    ASSERT_GT(fixture.SettledBlocks(), 1u);
    ASSERT_TRUE(fixture.Control(release));
    const std::string response = ReadResponse(client.get());
    EXPECT_EQ(StatusOf(response), 200);
    EXPECT_TRUE(BodyOf(response) == PatternBody(kBody));
    ASSERT_TRUE(fixture.Control(vexdrv::test::kCodeJoinThreads));

    ASSERT_TRUE(fixture.Control(vexdrv::test::kCodeSetMode, static_cast<std::uint32_t>(ReceiveMode::kPassAtOnce)));
    ASSERT_TRUE(SendAll(client.get(), Get(1000)));
    EXPECT_TRUE(BodyOf(ReadResponse(client.get())) == PatternBody(1000));
  }
}

// A client that reads nothing: the proxy stops reading the server once a
// bounded amount waits for the client, and nothing is lost once it reads.
TEST(ProxyDataPath, AClientThatDoesNotReadStopsTheReadingOfTheServer) {
  constexpr std::size_t kBody = 64 * 1024 * 1024;
  DataPathFixture fixture;
  ASSERT_TRUE(fixture.Control(vexdrv::test::kCodeSetMode, static_cast<std::uint32_t>(ReceiveMode::kPassAtOnce)));
  base::UniqueFd client = fixture.Client(64 * 1024);
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(SendAll(client.get(), Get(kBody)));
  // Blocks are at most 256 KiB: the whole body is at least 256 of them;
  // what the sockets between the proxy and the client hold is a few
  // megabytes, read in blocks of 64 KiB or more.
  EXPECT_LT(fixture.SettledBlocks(), 128u);
  const std::string response = ReadResponse(client.get());
  EXPECT_EQ(StatusOf(response), 200);
  EXPECT_TRUE(BodyOf(response) == PatternBody(kBody));
}

}  // namespace
}  // namespace kestrel::vexdrv::proxy
