// vexdrv --transparent in namespace "b" with the HTTP filter, a web server in
// namespace "a": a plain curl from "b" that knows of no proxy is filtered,
// and the redirect rules go with the daemon, also after it was killed.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/unique_fd.h"
#include "registry/registry.h"
#include "settings/settings.h"
#include "testsupport/temp_root.h"
#include "vexdrv/packet/tests/netns_pair.h"
#include "vexdrv/packet/tests/packet_sockets.h"
#include "vexdrv/proxy/redirect_ports.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::vexdrv::proxy {
namespace {

namespace fs = std::filesystem;
using packet::test::ConnectWithin;
using packet::test::kAddressA;
using packet::test::NetnsPair;
using packet::test::RunInNamespace;
using packet::test::RunTool;
using packet::test::WaitFor;
using vexdrv::test::DaemonProcess;
using vexdrv::test::RunProgram;

constexpr std::uint16_t kWebPort = 15180;  // in the namespaces of the test only
constexpr const char* kProxyAddress = "127.0.0.1:15181";
constexpr const char* kPage = "<html><body>a page seen through kestrel</body></html>\n";

constexpr const char* kAddressA6 = "fd77::1";
constexpr const char* kAddressB6 = "fd77::2";

// The server in "a" by its IPv4 address, or by its IPv6 address.
std::string WebUrl(const std::string& path, bool ipv6 = false) {
  std::string url = "http://";
  if (ipv6)
    url.append("[").append(kAddressA6).append("]");
  else
    url.append(kAddressA);
  return url.append(":").append(std::to_string(kWebPort)).append(path);
}

// The body curl receives, without any proxy setting; empty on failure.
std::string Curl(const std::string& url) {
  std::string body;
  if (!RunTool({"curl", "--silent", "--globoff", "--noproxy", "*", "--max-time", "5", url}, &body)) return {};
  return body;
}

// The status code curl receives, "000" when none.
std::string CurlStatus(const std::string& url) {
  std::string code;
  RunTool({"curl", "--silent", "--noproxy", "*", "--max-time", "5", "--output", "/dev/null", "--write-out",
           "%{http_code}", url},
          &code);
  return code;
}

// What the rule programs list in the calling thread's namespace.
std::string Rules() {
  std::string nft, iptables, ip6tables;
  RunTool({"nft", "list", "ruleset"}, &nft);
  RunTool({"iptables", "-w", "-t", "nat", "-S"}, &iptables);
  RunTool({"ip6tables", "-w", "-t", "nat", "-S"}, &ip6tables);
  return nft + iptables + ip6tables;
}

bool HasOurRules(const std::string& rules) {
  return rules.find("kestrel_proxy") != std::string::npos || rules.find("KESTREL_PROXY") != std::string::npos;
}

// The value of one "Name: value" line of `vexctl stats`, or -1.
long Counter(const std::string& stats, const std::string& name) {
  const auto at = stats.find(name + ": ");
  return at == std::string::npos ? -1 : std::stol(stats.substr(at + name.size() + 2));
}

class TransparentDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = NetnsPair::Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/curl", X_OK) != 0)
      GTEST_SKIP() << "needs /usr/bin/python3 and /usr/bin/curl";
    modules_ = root_.path() / "modules";
    fs::create_directory(modules_);
    fs::copy_file(fs::path(KESTREL_MODULE_DIR) / "pagesift.so", modules_ / "pagesift.so");
    ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, kPortListKey, std::to_string(kWebPort).c_str(), 1));
    ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, "HTTPConfig\\Sites\\(Defaults)\\Block",
                                              "adserver", 1));
    reg::CloseAllHives();

    home_.Reset(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    pair_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(pair_->ok());
    ASSERT_TRUE(RunTool({"ip", "-n", pair_->a(), "addr", "add", std::string(kAddressA6) + "/64", "dev", "veth-a", "nodad"}));
    ASSERT_TRUE(RunTool({"ip", "-n", pair_->b(), "addr", "add", std::string(kAddressB6) + "/64", "dev", "veth-b", "nodad"}));
    ASSERT_NO_FATAL_FAILURE(StartWebServer());
    ASSERT_TRUE(pair_->EnterB());  // the daemon, curl and the rule listings live here
  }

  void TearDown() override {
    if (daemon_.pid() > 0) daemon_.Stop(SIGKILL);
    if (server_ > 0) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
    }
    if (home_.valid()) setns(home_.get(), CLONE_NEWNET);
    pair_.reset();  // the namespaces, and every rule in them
  }

  // python's http.server on the page folder, in namespace "a", on all its
  // addresses of both families.
  void StartWebServer() {
    const fs::path pages = root_.path() / "pages";
    fs::create_directory(pages);
    std::ofstream(pages / "page.html") << kPage;
    server_ = fork();
    if (server_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      if (!NetnsPair::Enter(pair_->a())) _exit(126);
      execl("/usr/bin/python3", "python3", "-m", "http.server", std::to_string(kWebPort).c_str(), "--bind", "::",
            "--directory", pages.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(server_, 0);
    bool up = false;
    RunInNamespace(pair_->b(), [&] { up = WaitFor([] { return ConnectWithin(kAddressA, kWebPort, 200); }, 5000); });
    ASSERT_TRUE(up) << "the web server did not come up";
  }

  bool StartDaemon() {
    return daemon_.Start(root_.path(), {"--modules", modules_.string(), "--proxy", kProxyAddress, "--transparent"});
  }

  std::string Stats() { return RunProgram("vexctl", {"--root", root_.path().string(), "stats"}).out; }

  kestrel::test::TempRoot root_;
  fs::path modules_;
  base::UniqueFd home_;
  std::unique_ptr<NetnsPair> pair_;
  pid_t server_ = -1;
  DaemonProcess daemon_;
};

TEST_F(TransparentDaemonTest, APlainClientIsFilteredAndTheRulesGoWithTheDaemon) {
  ASSERT_TRUE(StartDaemon());
  EXPECT_TRUE(HasOurRules(Rules()));
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    EXPECT_EQ(Curl(WebUrl("/page.html", ipv6)), kPage);
    // Not a file of the server: only the filter can answer it.
    EXPECT_EQ(Curl(WebUrl("/adserver/banner.gif", ipv6)).substr(0, 6), "GIF89a");
  }
  const std::string stats = Stats();
  EXPECT_EQ(Counter(stats, "ImagesBlocked"), 2) << stats;

  EXPECT_EQ(daemon_.Stop(SIGTERM), 0);
  const std::string left = Rules();
  EXPECT_FALSE(HasOurRules(left)) << left;
  EXPECT_EQ(Curl(WebUrl("/page.html")), kPage) << "straight to the server again";
}

TEST_F(TransparentDaemonTest, TheNextStartTakesAwayWhatAKilledDaemonLeft) {
  ASSERT_TRUE(StartDaemon());
  daemon_.Stop(SIGKILL);
  EXPECT_TRUE(HasOurRules(Rules())) << "a killed daemon cannot take its rules away";

  ASSERT_TRUE(StartDaemon());
  const std::string rules = Rules();
  std::size_t tables = 0;
  for (auto at = rules.find("table inet kestrel_proxy"); at != std::string::npos;
       at = rules.find("table inet kestrel_proxy", at + 1))
    ++tables;
  EXPECT_EQ(tables, 1u) << rules;
  EXPECT_EQ(Curl(WebUrl("/adserver/banner.gif")).substr(0, 6), "GIF89a");

  EXPECT_EQ(daemon_.Stop(SIGTERM), 0);
  const std::string left = Rules();
  EXPECT_FALSE(HasOurRules(left)) << left;
}

// Straight to the transparent listener, a connection was headed for the
// listener itself: refused, not relayed to itself over and over.
TEST_F(TransparentDaemonTest, AConnectionToTheTransparentListenerItselfIsRefused) {
  const fs::path log = root_.path() / "vexdrv.err";
  daemon_.CaptureStderr(log);
  ASSERT_TRUE(StartDaemon());
  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  const std::string said = "transparent proxy on 127.0.0.1:";
  const auto at = text.str().find(said);
  ASSERT_NE(at, std::string::npos) << text.str();
  const std::string port = std::to_string(std::stoul(text.str().substr(at + said.size())));

  EXPECT_EQ(CurlStatus("http://127.0.0.1:" + port + "/page.html"), "502");
  EXPECT_EQ(Curl(WebUrl("/page.html")), kPage) << "and the proxy goes on";
  EXPECT_EQ(daemon_.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kestrel::vexdrv::proxy
