// A vexdrv with the HTTP filter loaded, its proxy in front of an origin on
// loopback: `vexctl stats` and `vexctl reload`, and a blocked ad as the Ad
// Blocking log shows it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "driverchannel/driver_channel.h"
#include "report/drain_queue.h"
#include "report/event_library.h"
#include "registry/registry.h"
#include "settings/settings.h"
#include "testsupport/temp_root.h"
#include "vexdrv/proxy/tests/origin_server.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::vexdrv::test {
namespace {

namespace origin = proxy::test;

// The tests write the origin's port as a value name under this key; the daemon takes it up on a
// reload.
constexpr const char* kPortListKey = "HTTPConfig\\PortList";
// In the order vexctl prints them: Stats() compares position by position, so a counter added to
// the output needs its name at the same place here.
constexpr const char* kCounterNames[] = {
    "TotalPackets",   "TotalBytes",  "CookiesBlocked", "ImagesBlocked",  "ReferBlocked",
    "ImagesReceived", "CookiesPermitted", "LinksBlocked", "OpenConnections", "PacketsHeld",
    "ReferPermitted", "AgentBlocked", "AgentPermitted", "FromBlocked",    "FromPermitted"};

// A loopback port that was free a moment ago.
std::uint16_t FreePort() {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Zeroed, so sin_port is 0 and the kernel picks a free port at the bind. getsockname then reads
  // it back into the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  // The socket closes on return, which leaves the port for the daemon to bind. The failure value 0
  // is never a bound port, and SetUp checks for it.
  return ntohs(address.sin_port);
}

// The "Name: value" lines of `vexctl stats`, in their order.
std::vector<std::pair<std::string, unsigned long>> ParseStats(const std::string& text) {
  std::vector<std::pair<std::string, unsigned long>> counters;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto colon = line.find(": ");
    // One line of another form discards the whole result, so the size check in Stats() fails and
    // prints the output.
    if (colon == std::string::npos) return {};
    // For "TotalPackets: 3" the colon is at 12 and the number starts at 14.
    counters.emplace_back(line.substr(0, colon), std::stoul(line.substr(colon + 2)));
  }
  return counters;
}

// Starts a daemon with the filter for each test and stops it afterwards. Members are destroyed in
// reverse order, so daemon_ and origin_ go before the root_ directory they are used with.
class HttpStatsDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    driver::DriverClose();
    proxy_port_ = FreePort();
    ASSERT_NE(proxy_port_, 0);
    const std::filesystem::path modules = root_.path() / "modules";
    std::filesystem::create_directory(modules);
    // The directory holds this module alone, so the daemon under test has no other module to load
    // from it.
    std::filesystem::copy_file(std::filesystem::path(KESTREL_MODULE_DIR) / "pagesift.so", modules / "pagesift.so");
    // Closes registry files still open from an earlier root before the daemon starts on this one.
    reg::CloseAllHives();
    ASSERT_TRUE(daemon_.Start(root_.path(), {"--modules", modules.string(), "--proxy",
                                             "127.0.0.1:" + std::to_string(proxy_port_)}));
  }
  void TearDown() override {
    driver::DriverClose();
    // Every test of the fixture thus also checks that the daemon ends with exit code 0 on SIGTERM.
    EXPECT_EQ(daemon_.Stop(SIGTERM), 0);
    reg::CloseAllHives();
  }

  ProgramRun Vexctl(std::vector<std::string> args) {
    // The root goes before the command, so that vexctl addresses this test's daemon.
    args.insert(args.begin(), {"--root", root_.path().string()});
    return RunProgram("vexctl", args);
  }

  std::map<std::string, unsigned long> Stats() {
    const ProgramRun run = Vexctl({"stats"});
    EXPECT_EQ(run.exit_code, 0);
    const auto counters = ParseStats(run.out);
    EXPECT_EQ(counters.size(), std::size(kCounterNames)) << run.out;
    // The order is checked here because the returned map loses it. These checks also matter to
    // callers that use operator[], which would give 0 for a counter missing from the output.
    for (std::size_t i = 0; i < counters.size() && i < std::size(kCounterNames); ++i)
      EXPECT_EQ(counters[i].first, kCounterNames[i]);
    return {counters.begin(), counters.end()};
  }

  // One GET of a 100-byte body through the proxy on a fresh client connection,
  // which stays open.
  base::UniqueFd Fetch() {
    base::UniqueFd client = origin::ConnectLoopback(proxy_port_);
    const std::string target = "127.0.0.1:" + std::to_string(origin_.port());
    // The request line carries the full URL, the form a client uses towards a proxy.
    EXPECT_TRUE(origin::SendAll(client.get(), "GET http://" + target + "/length/100 HTTP/1.1\r\nHost: " + target +
                                                  "\r\n\r\n"));
    const std::string response = origin::ReadResponse(client.get());
    EXPECT_EQ(origin::StatusOf(response), 200);
    EXPECT_EQ(origin::BodyOf(response), origin::PatternBody(100));
    // The caller holds the connection open, which lets a test see it in OpenConnections.
    return client;
  }

  kestrel::test::TempRoot root_;
  origin::OriginServer origin_;
  std::uint16_t proxy_port_ = 0;
  DaemonProcess daemon_;
};

TEST_F(HttpStatsDaemon, ReloadedPortsBringTrafficIntoTheCounters) {
  EXPECT_EQ(Stats()["TotalPackets"], 0u);
  // The origin's port is not yet in the list: the reply passes unfiltered.
  base::UniqueFd unfiltered = Fetch();
  EXPECT_EQ(Stats()["TotalPackets"], 0u);

  // The port is the name of the value and 1 its number. Writing it changes nothing in the running
  // daemon until the reload below.
  ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, kPortListKey,
                                            std::to_string(origin_.port()).c_str(), 1));
  const ProgramRun reload = Vexctl({"reload", "ports"});
  EXPECT_EQ(reload.exit_code, 0);
  EXPECT_EQ(reload.out, "reloaded ports\n");
  base::UniqueFd filtered = Fetch();
  auto counters = Stats();
  // Lower bounds, because only the 100 bytes of the body are fixed here, not the number of packets
  // they arrive in.
  EXPECT_GE(counters["TotalPackets"], 1u);
  EXPECT_GE(counters["TotalBytes"], 100u);
  // The first client is still open as well, but it connected before the reload and is not counted.
  EXPECT_EQ(counters["OpenConnections"], 1u);
  EXPECT_EQ(counters["PacketsHeld"], 0u);
}

TEST_F(HttpStatsDaemon, ReloadTakesEachPartAndRefusesOthers) {
  // A bare reload means all. An unknown part or a surplus argument ends with exit code 2 and
  // prints nothing to the output.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* out;
  } cases[] = {
      {{"reload"}, 0, "reloaded all\n"},
      {{"reload", "settings"}, 0, "reloaded settings\n"},
      {{"reload", "blocklists"}, 0, "reloaded blocklists\n"},
      {{"reload", "ports"}, 0, "reloaded ports\n"},
      {{"reload", "all"}, 0, "reloaded all\n"},
      {{"reload", "cookies"}, 2, ""},
      {{"reload", "ports", "all"}, 2, ""},
      {{"stats", "now"}, 2, ""},
  };
  for (const Case& c : cases) {
    const ProgramRun run = Vexctl(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.back();
    EXPECT_EQ(run.out, c.out) << c.args.back();
  }
}

// The whole way of a blocked ad request: the filter answers it with the
// built-in image, counts it, reports it through the daemon's queue, and the
// event, drained into the Ad Blocking log, reads as its message's three lines.
TEST_F(HttpStatsDaemon, BlockedAdIsAnsweredCountedAndLoggedWithItsThreeLines) {
  ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, kPortListKey,
                                            std::to_string(origin_.port()).c_str(), 1));
  // The value's name is the text to block, here for all sites without an entry of their own; it
  // occurs in the path requested below.
  ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, "HTTPConfig\\Sites\\(Defaults)\\Block",
                                            "adserver", 1));
  // Both the port list and the block rules changed, so everything is reloaded.
  ASSERT_EQ(Vexctl({"reload", "all"}).exit_code, 0);

  base::UniqueFd client = origin::ConnectLoopback(proxy_port_);
  const std::string target = "127.0.0.1:" + std::to_string(origin_.port());
  // The origin serves /length/100 with its pattern body, so a GIF in the reply can only have come
  // from the filter.
  const std::string url = "http://" + target + "/length/100/adserver/banner.gif";
  ASSERT_TRUE(origin::SendAll(client.get(), "GET " + url + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
  const std::string response = origin::ReadResponse(client.get());
  EXPECT_EQ(origin::StatusOf(response), 200);
  EXPECT_EQ(origin::BodyOf(response).substr(0, 6), "GIF89a");
  EXPECT_TRUE(origin_.requests().empty()) << "the ad request reached the server";
  EXPECT_EQ(Stats()["ImagesBlocked"], 1u);

  // The library is loaded around the drain, which moves the daemon's queued event into the log
  // file that vexevents reads next.
  ASSERT_EQ(eventlog::LoadEventLibrary(), err::kSuccess);
  EXPECT_EQ(eventlog::DrainQueue(), 0);
  eventlog::UnloadEventLibrary();
  const ProgramRun log = RunProgram("vexevents", {"--root", root_.path().string(), "--log", "Ad Blocking"});
  ASSERT_EQ(log.exit_code, 0);
  // The Russian text says that the URL was removed, from outbound connections, because of
  // "adserver", the rule written above. It is searched for, not compared whole, because the output
  // may hold more than these lines.
  EXPECT_NE(log.out.find("Удален  " + url + "\r\nиз        outbound connections\r\nпоскольку adserver"),
            std::string::npos)
      << log.out;
}

TEST(HttpStatsWithoutFilter, StatsAndReloadFailWithoutTheHttpFilter) {
  kestrel::test::TempRoot root;
  driver::DriverClose();
  DaemonProcess daemon;
  ASSERT_TRUE(daemon.Start(root.path(), {"--proxy", "off"}));
  // These command lines are all valid, so exit code 1 reports the absent filter, unlike the 2
  // given for wrong usage. The first element spells out its type because the list's element type
  // is deduced from it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"stats"}, {"reload"}, {"reload", "ports"}}) {
    std::vector<std::string> full = {"--root", root.path().string()};
    full.insert(full.end(), args.begin(), args.end());
    const ProgramRun run = RunProgram("vexctl", full);
    EXPECT_EQ(run.exit_code, 1) << args.back();
    EXPECT_EQ(run.out, "") << args.back();
  }
  EXPECT_EQ(daemon.Stop(SIGTERM), 0);
  reg::CloseAllHives();
}

}  // namespace
}  // namespace kestrel::vexdrv::test
