// A cookie prompt from end to end: vexdrv with the HTTP filter (cookie mode
// "ask") and its proxy, an origin server, and the alert threads in this
// process with the control panel stand-in. The held request goes out with
// its cookie untouched when the answer is 1 and blocked when it is 0; a
// prompt raised while nobody listens waits, and survives a listener that
// leaves without answering.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "alerts/alert_threads.h"
#include "alerts/desktop_windows.h"
#include "alerts/tests/alert_test_fixture.h"
#include "base/unique_fd.h"
#include "device/device_connection.h"
#include "device/device_name.h"
#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "registry/registry.h"
#include "settings/settings.h"
#include "testsupport/temp_root.h"
#include "vexdrv/proxy/tests/origin_server.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::vexlog::test {
namespace {

using vexdrv::proxy::test::ConnectLoopback;
using vexdrv::proxy::test::OriginServer;
using vexdrv::proxy::test::ReadResponse;
using vexdrv::proxy::test::SendAll;
using vexdrv::proxy::test::StatusOf;

// A loopback port that nothing listens on now.
std::uint16_t FreePort() {
  base::UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  return ntohs(address.sin_port);
}

bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

void SetNumber(const char* key, const char* name, std::uint32_t value) {
  ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, key, name, value)) << key << " " << name;
}

class CookiePromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_port_ = FreePort();
    ASSERT_NE(proxy_port_, 0);
    reg::CloseAllHives();
    driver::DriverClose();
    ASSERT_TRUE(daemon_.Start(root_.path(), {"--modules", (kestrel::test::BinDir().parent_path() / "lib").string(),
                                             "--proxy", "127.0.0.1:" + std::to_string(proxy_port_)}));
    // Privacy filtering with the cookie assistant, the origin's port filtered.
    SetNumber("HTTPConfig", "FilterPrivacy", 1);
    SetNumber("HTTPConfig", "CookieAssistant", 1);
    SetNumber("HTTPConfig\\PortList", std::to_string(origin_.port()).c_str(), 1);
    ASSERT_TRUE(driver::DriverRequest(driver::kCodeHttpReloadAll, nullptr, 0, nullptr, 0, nullptr));
  }

  void TearDown() override {
    driver::DriverClose();
    EXPECT_EQ(daemon_.Stop(SIGTERM), 0);
    reg::CloseAllHives();
  }

  std::string Request(const std::string& cookie) const {
    const std::string host = "localhost:" + std::to_string(origin_.port());
    return "GET http://" + host + "/length/5 HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n\r\n";
  }

  AlertSetup MakeSetup() const {
    AlertSetup setup;
    setup.control_panel = StandIn::File();
    setup.idle_poll_ms = 5;
    return setup;
  }

  kestrel::test::TempRoot root_;
  OriginServer origin_;
  std::uint16_t proxy_port_ = 0;
  vexdrv::test::DaemonProcess daemon_;
  StandIn standin_;
  FragmentMap fragments_;
};

TEST_F(CookiePromptTest, TheAnswerDecidesWhetherTheHeldCookieGoesOut) {
  RecordingWindow dashboard(kDashboardClass);
  base::UniqueFd client = ConnectLoopback(proxy_port_);
  ASSERT_TRUE(client.valid());

  // Raised while nobody listens: a listener that fetches it and leaves
  // without an answer gives it back to the waiting prompts.
  ASSERT_TRUE(SendAll(client.get(), Request("cart=17")));
  {
    device::DeviceConnection passer_by;
    ASSERT_TRUE(passer_by.Open(device::DeviceSocketPath(driver::kDeviceName)));
    bool ok = false;
    std::uint32_t registration = 0, returned = 0;
    ASSERT_EQ(passer_by.Request(driver::kCodeRegisterAlertListener, nullptr, 0, &registration, 4, &ok, &returned),
              device::Exchange::kAnswered);
    ASSERT_TRUE(ok);
    std::vector<std::uint8_t> record(coredriver::kAlertRecordLimit);
    ASSERT_TRUE(Eventually([&] {
      returned = 0;
      return passer_by.Request(driver::kCodeFetchAlert, nullptr, 0, record.data(),
                               static_cast<std::uint32_t>(record.size()), &ok, &returned) ==
                 device::Exchange::kAnswered &&
             ok && returned > 0;
    }));
    coredriver::AlertHead head{};
    std::memcpy(&head, record.data(), sizeof(head));
    EXPECT_EQ(head.sender_type, 0x8501u);
    EXPECT_EQ(head.kind, coredriver::kAlertKindCustom);
    EXPECT_EQ(head.alert_code, 10010u);
  }
  EXPECT_TRUE(origin_.requests().empty()) << "held until answered";

  standin_.SetAnswer(10010, 1);
  AlertThreads threads(MakeSetup(), fragments_);
  ASSERT_TRUE(threads.Start());
  std::string response = ReadResponse(client.get());
  EXPECT_EQ(StatusOf(response), 200);
  ASSERT_EQ(origin_.requests().size(), 1u);
  EXPECT_NE(origin_.requests()[0].find("\r\nCookie: cart=17\r\n"), std::string::npos) << origin_.requests()[0];

  standin_.SetAnswer(10010, 0);
  ASSERT_TRUE(SendAll(client.get(), Request("cart=18")));
  response = ReadResponse(client.get());
  EXPECT_EQ(StatusOf(response), 200);
  ASSERT_EQ(origin_.requests().size(), 2u);
  EXPECT_EQ(origin_.requests()[1].find("cart=18"), std::string::npos) << origin_.requests()[1];
  EXPECT_EQ(standin_.Calls(10010), 2u);
}

}  // namespace
}  // namespace kestrel::vexlog::test
