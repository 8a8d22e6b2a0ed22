// The proxy's timers with short settings: a request with no answer at all
// gets 504, answers that are slow or kept-alive connections that rest are
// left alone, and a client that does not close after the end of its
// connection is cut off after the linger time, also when that comes before
// a deadline set earlier.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "testsupport/temp_root.h"
#include "vexdrv/proxy/proxy_server.h"
#include "vexdrv/proxy/tests/fault_origin.h"
#include "vexdrv/proxy/tests/origin_server.h"
#include "vexdrv/testing/core_harness.h"

namespace kestrel::vexdrv::proxy {
namespace {

constexpr int kResponseTimeoutMs = 300;
constexpr int kLingerTimeoutMs = 200;

class ProxyTimeouts : public ::testing::Test {
 protected:
  virtual int ResponseTimeoutMs() const { return kResponseTimeoutMs; }
  void SetUp() override {
    ProxyConfig config;
    config.listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    config.response_timeout_ms = ResponseTimeoutMs();
    config.linger_timeout_ms = kLingerTimeoutMs;
    config.resolver = [port = origin_.port()](const std::string&, std::uint16_t, sockaddr_storage* address,
                                              socklen_t* length) {
      return ResolveHost("127.0.0.1", port, address, length);
    };
    ASSERT_EQ(proxy_.Start(config), err::kSuccess);
  }
  void TearDown() override { proxy_.Stop(); }

  kestrel::test::TempRoot root_;
  vexdrv::test::CoreHarness harness_;
  test::FaultOrigin origin_;
  ProxyServer proxy_{harness_.core()};
};

// True when the proxy has closed the connection for good: what the client
// sends now is answered with a reset.
bool ResetOnSend(int fd) {
  for (int i = 0; i < 60; ++i) {
    if (::send(fd, "x", 1, MSG_NOSIGNAL) < 0) return errno == EPIPE || errno == ECONNRESET;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(ProxyTimeouts, OnlyARequestWithNoAnswerAtAllTimesOut) {
  const struct {
    const char* path;
    int rest_ms;  // the connection idles this long before the request
    int status;
    std::string body;
  } steps[] = {
      {"/length/10", 0, 200, test::PatternBody(10)},
      // Resting longer than the timeout with nothing asked is no fault.
      {"/length/20", 2 * kResponseTimeoutMs, 200, test::PatternBody(20)},
      // An answer that takes longer than the timeout but keeps coming.
      {"/slow/6", 0, 200, test::PatternBody(6)},
      {"/silent", 0, 504, ""},
  };
  const base::UniqueFd client = test::ConnectLoopback(proxy_.port());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.path);
    std::this_thread::sleep_for(std::chrono::milliseconds(step.rest_ms));
    ASSERT_TRUE(test::SendAll(client.get(), std::string("GET http://origin.test") + step.path +
                                                " HTTP/1.1\r\nHost: origin.test\r\n\r\n"));
    const std::string response = test::ReadResponse(client.get());
    EXPECT_EQ(test::StatusOf(response), step.status);
    EXPECT_EQ(test::BodyOf(response), step.body);
  }
  EXPECT_TRUE(test::ClosedByPeer(client.get()));
  EXPECT_EQ(origin_.accepted(), 1u);
  EXPECT_TRUE(origin_.AwaitOpen(0)) << "the upstream of the unanswered request is still open";
  // The client keeps its side open; the proxy does not wait for it forever.
  EXPECT_TRUE(ResetOnSend(client.get()));
}

// Browsers' long wait for an answer.
class ProxyLongAnswerWait : public ProxyTimeouts {
 protected:
  int ResponseTimeoutMs() const override { return 300000; }
};

// A deadline that comes before one set earlier still counts: a request
// refused right after an answered one lingers for the linger time, not for
// what was left of the wait for the answer.
TEST_F(ProxyLongAnswerWait, ARefusalAfterAnAnswerLingersOnlyTheLingerTime) {
  const base::UniqueFd client = test::ConnectLoopback(proxy_.port());
  ASSERT_TRUE(test::SendAll(client.get(), "GET http://origin.test/length/10 HTTP/1.1\r\nHost: origin.test\r\n\r\n"));
  EXPECT_EQ(test::StatusOf(test::ReadResponse(client.get())), 200);
  ASSERT_TRUE(test::SendAll(client.get(), "NOT HTTP\r\n\r\n"));
  EXPECT_EQ(test::StatusOf(test::ReadResponse(client.get())), 400);
  EXPECT_TRUE(test::ClosedByPeer(client.get()));
  EXPECT_TRUE(ResetOnSend(client.get()));
}

}  // namespace
}  // namespace kestrel::vexdrv::proxy
