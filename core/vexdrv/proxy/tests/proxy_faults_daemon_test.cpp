// A real vexdrv with the HTTP filter, its proxy in front of an origin that
// misbehaves: servers that stop mid-body, clients that give up, slow and
// silent servers, a thousand connections held open, a long run of requests.
// After each fault vexdrv holds no socket more than before, no connection of
// its own is left half open, and a client beside the fault is served on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "driverchannel/driver_channel.h"
#include "registry/registry.h"
#include "settings/settings.h"
#include "testsupport/file_text.h"
#include "testsupport/temp_root.h"
#include "vexdrv/proxy/tests/fault_origin.h"
#include "vexdrv/proxy/tests/origin_server.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::vexdrv::test {
namespace {

namespace origin = proxy::test;
using origin::FaultOrigin;
using Clock = std::chrono::steady_clock;

// How long a fault may take to be cleaned up: above the proxy's linger time
// for a client that never closes.
constexpr auto kSettleBound = std::chrono::seconds(6);

// Polls `done` until it holds or the bound passes; its last answer.
template <typename Done>
bool Eventually(Done done, Clock::duration bound = kSettleBound) {
  const Clock::time_point end = Clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Open descriptors of the process that are sockets.
std::size_t SocketsOf(pid_t pid) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("socket:")) ++count;
  }
  return count;
}

// Every open descriptor of the process.
std::size_t DescriptorsOf(pid_t pid) {
  std::error_code error;
  const std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", error);
  return error ? 0 : static_cast<std::size_t>(std::distance(fds, std::filesystem::directory_iterator()));
}

// The processor time the process has used, in clock ticks.
unsigned long long CpuTicksOf(pid_t pid) {
  const std::string stat = kestrel::test::FileText("/proc/" + std::to_string(pid) + "/stat");
  // The fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skipped;
  for (int i = 0; i < 11; ++i) fields >> skipped;  // state .. cmajflt
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

// The soft and hard limits of open files of the process.
std::pair<std::string, std::string> FileLimitsOf(pid_t pid) {
  std::istringstream limits(kestrel::test::FileText("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream words(line.substr(14));
    std::pair<std::string, std::string> both;
    words >> both.first >> both.second;
    return both;
  }
  return {};
}

// The resident size of the process in KiB.
std::size_t ResidentKib(pid_t pid) {
  std::istringstream status(kestrel::test::FileText("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::strtoul(line.c_str() + 6, nullptr, 10);
  return 0;
}

// IPv4 TCP sockets of this network namespace that belong to the proxy's
// traffic and are still open on the proxy's side in some way: accepted from
// its listening port, or connected to the origin, in any state but LISTEN
// and TIME_WAIT (where the proxy closed first and nothing is left to do).
// One "port>port:state" word for each.
std::string ProxyConnectionsLeft(std::uint16_t proxy_port, std::uint16_t origin_port) {
  constexpr unsigned kTimeWait = 0x06, kListen = 0x0A;
  std::istringstream table(kestrel::test::FileText("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the column titles
  std::string left;
  while (std::getline(table, line)) {
    unsigned local_port = 0, remote_port = 0, state = 0;
    if (std::sscanf(line.c_str(), " %*u: %*8x:%x %*8x:%x %x", &local_port, &remote_port, &state) != 3) continue;
    if (state == kTimeWait || state == kListen) continue;
    if (local_port == proxy_port || remote_port == origin_port)
      left += " " + std::to_string(local_port) + ">" + std::to_string(remote_port) + ":" + std::to_string(state);
  }
  return left;
}

// Built with the sanitizers (then vexdrv is too): its memory then includes
// what they keep of freed blocks, it is slower, and their runtime needs
// descriptors of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A client beside the faults: fetches a page over one kept-alive connection
// through the proxy, again and again, and checks every byte.
class Bystander {
 public:
  Bystander(std::uint16_t proxy_port, std::uint16_t origin_port) {
    const std::string target = "127.0.0.1:" + std::to_string(origin_port);
    request_ = "GET http://" + target + "/length/3000 HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    expected_ = origin::PatternBody(3000);
    thread_ = std::thread([this, proxy_port] { Run(proxy_port); });
  }
  ~Bystander() { Stop(); }

  // True when it was served right all along and is still being served now.
  bool ServedThroughout() {
    const std::size_t before = served_;
    const bool going = Eventually([&] { return served_ >= before + 3 || failed_; });
    Stop();
    return going && !failed_ && served_ > 0;
  }

 private:
  void Run(std::uint16_t proxy_port) {
    const base::UniqueFd client = origin::ConnectLoopback(proxy_port);
    while (!stop_) {
      const std::string response =
          origin::SendAll(client.get(), request_) ? origin::ReadResponse(client.get()) : std::string();
      if (origin::StatusOf(response) != 200 || origin::BodyOf(response) != expected_) {
        failed_ = true;
        return;
      }
      ++served_;
    }
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::string request_;
  std::string expected_;
  std::atomic<std::size_t> served_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ProxyFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    driver::DriverClose();
    proxy_port_ = FreeLoopbackPort();
    ASSERT_NE(proxy_port_, 0);
    const std::filesystem::path modules = root_.path() / "modules";
    std::filesystem::create_directory(modules);
    std::filesystem::copy_file(std::filesystem::path(KESTREL_MODULE_DIR) / "pagesift.so", modules / "pagesift.so");
    // The origin's port is a filtered one: every reply goes through the filter.
    ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, "HTTPConfig\\PortList",
                                              std::to_string(origin_.port()).c_str(), 1));
    reg::CloseAllHives();
    daemon_.CaptureStderr(stderr_file_);
    // vexdrv inherits the usual soft limit of open files, not this process's.
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    const rlimit usual{std::min<rlim_t>(1024, own.rlim_max), own.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
    const bool started = daemon_.Start(root_.path(), {"--modules", modules.string(), "--proxy",
                                                      "127.0.0.1:" + std::to_string(proxy_port_)});
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_TRUE(started);
    // Its own word that the proxy listens (or the reason it does not).
    ASSERT_TRUE(Eventually([&] {
      return kestrel::test::FileText(stderr_file_).find("HTTP proxy on") != std::string::npos;
    })) << kestrel::test::FileText(stderr_file_);
    baseline_sockets_ = SocketsOf(daemon_.pid());
  }

  void TearDown() override {
    driver::DriverClose();
    // The sanitizers report at exit: leaks turn the status non-zero, other findings show in the log.
    EXPECT_EQ(daemon_.Stop(SIGTERM), 0);
    const std::string log = kestrel::test::FileText(stderr_file_);
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    reg::CloseAllHives();
  }

  std::string Get(const std::string& path) const {
    const std::string target = "127.0.0.1:" + std::to_string(origin_.port());
    return "GET http://" + target + path + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  }

  base::UniqueFd Client() const { return origin::ConnectLoopback(proxy_port_); }

  // What vexdrv holds beyond the sockets it had at the start (when the
  // device connection that found it ready may still have been open), and the
  // connections of its own left open; empty once it is back there. Waits
  // for that within the bound.
  std::string Unsettled() const {
    std::string left;
    Eventually([&] {
      const std::size_t sockets = SocketsOf(daemon_.pid());
      left = ProxyConnectionsLeft(proxy_port_, origin_.port());
      if (sockets > baseline_sockets_)
        left += " sockets " + std::to_string(sockets) + " of " + std::to_string(baseline_sockets_);
      return left.empty();
    });
    return left;
  }

  kestrel::test::TempRoot root_;
  const std::filesystem::path stderr_file_ = root_.path() / "vexdrv.stderr";
  FaultOrigin origin_;
  std::uint16_t proxy_port_ = 0;
  DaemonProcess daemon_;
  std::size_t baseline_sockets_ = 0;
};

// The client gets every byte the server sent and then the end of its
// connection, not a wait; vexdrv lets go of it even while the client keeps
// its side open.
TEST_F(ProxyFaults, ABodyCutShortReachesTheClientWhichIsThenClosed) {
  for (const std::string path : {"/cut-length/200000", "/cut-chunked/200000"}) {
    SCOPED_TRACE(path);
    Bystander bystander(proxy_port_, origin_.port());
    const base::UniqueFd client = Client();
    ASSERT_TRUE(origin::SendAll(client.get(), Get(path)));
    const std::string expected = FaultOrigin::CutReply(path);
    EXPECT_TRUE(origin::ReadCount(client.get(), expected.size()) == expected);
    EXPECT_TRUE(origin::ClosedByPeer(client.get()));
    EXPECT_TRUE(bystander.ServedThroughout());
    EXPECT_EQ(Unsettled(), "");
  }
}

// A client that leaves in the middle of a 10 MB body, by closing or by a
// reset: its upstream connection is closed too.
TEST_F(ProxyFaults, AClientLeavingMidBodyTakesItsUpstreamWithIt) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    Bystander bystander(proxy_port_, origin_.port());
    ASSERT_TRUE(origin_.AwaitOpen(1));
    base::UniqueFd client = Client();
    ASSERT_TRUE(origin::SendAll(client.get(), Get("/length/10000000")));
    const std::string start = origin::ReadCount(client.get(), 200000);
    ASSERT_GE(start.size(), 200000u);
    EXPECT_EQ(origin::StatusOf(start), 200);
    EXPECT_EQ(origin_.open(), 2u);
    if (reset) {
      const linger abort{1, 0};
      setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    client.Reset();
    EXPECT_TRUE(origin_.AwaitOpen(1));
    EXPECT_TRUE(bystander.ServedThroughout());
    EXPECT_EQ(Unsettled(), "");
  }
}

// One byte every 100 ms: all of them, in order, while the bystander is
// served at its own pace.
TEST_F(ProxyFaults, ASlowServerTricklesThroughWithoutHoldingUpOthers) {
  Bystander bystander(proxy_port_, origin_.port());
  const base::UniqueFd client = Client();
  ASSERT_TRUE(origin::SendAll(client.get(), Get("/slow/30")));
  const std::string response = origin::ReadResponse(client.get());
  EXPECT_EQ(origin::StatusOf(response), 200);
  EXPECT_EQ(origin::BodyOf(response), origin::PatternBody(30));
  EXPECT_TRUE(bystander.ServedThroughout());
}

// A server that takes the request and never answers holds nothing once the
// client gives up.
TEST_F(ProxyFaults, AClientGivingUpOnASilentServerFreesTheUpstream) {
  Bystander bystander(proxy_port_, origin_.port());
  ASSERT_TRUE(origin_.AwaitOpen(1));
  base::UniqueFd client = Client();
  const std::size_t requests = origin_.requests();
  ASSERT_TRUE(origin::SendAll(client.get(), Get("/silent")));
  ASSERT_TRUE(Eventually([&] { return origin_.requests() > requests && origin_.open() == 2; }));
  client.Reset();
  EXPECT_TRUE(origin_.AwaitOpen(1));
  EXPECT_TRUE(bystander.ServedThroughout());
  EXPECT_EQ(Unsettled(), "");
}

// A thousand clients each fetch a page and keep their connection; one more
// is still served, and when they all go vexdrv is back where it started.
// They come in waves, as a browser's connections do: every new connection
// costs vexdrv a search of /proc for its program.
TEST_F(ProxyFaults, AThousandKeptAliveConnectionsAndOneMore) {
  constexpr std::size_t kClients = 1000;
  // This process holds both ends it makes: the clients and the origin's side.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, 3 * kClients) << "the hard limit of open files is too low for this test";
  // vexdrv took all it may have.
  const auto [soft, hard] = FileLimitsOf(daemon_.pid());
  EXPECT_EQ(soft, hard);

  constexpr std::size_t kWave = 25;
  std::vector<base::UniqueFd> clients;
  std::string wrong;
  for (std::size_t wave = 0; wave < kClients; wave += kWave) {
    for (std::size_t i = wave; i < wave + kWave; ++i) {
      clients.push_back(Client());
      ASSERT_TRUE(clients.back().valid()) << i;
      ASSERT_TRUE(origin::SendAll(clients.back().get(), Get("/length/" + std::to_string(100 + i))));
    }
    for (std::size_t i = wave; i < wave + kWave; ++i) {
      const std::string response = origin::ReadResponse(clients[i].get());
      if (origin::StatusOf(response) != 200 || origin::BodyOf(response) != origin::PatternBody(100 + i))
        wrong += " " + std::to_string(i) + ":" + std::to_string(origin::StatusOf(response));
    }
  }
  EXPECT_EQ(wrong, "");
  EXPECT_GE(SocketsOf(daemon_.pid()), 2 * kClients);

  base::UniqueFd late = Client();
  ASSERT_TRUE(origin::SendAll(late.get(), Get("/length/5")));
  EXPECT_EQ(origin::BodyOf(origin::ReadResponse(late.get())), origin::PatternBody(5));

  clients.clear();
  late.Reset();
  EXPECT_TRUE(origin_.AwaitOpen(0));
  EXPECT_EQ(Unsettled(), "");
}

// With its descriptors nearly used up, vexdrv turns away (or keeps waiting)
// the clients it cannot take without spinning on the one it cannot accept,
// and serves again as soon as descriptors are free.
TEST_F(ProxyFaults, RunningOutOfDescriptorsIsWaitedOutNotSpunOn) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime fails without free descriptors";
  const rlim_t tight = DescriptorsOf(daemon_.pid()) + 8;
  const rlimit limit{tight, tight};
  ASSERT_EQ(prlimit(daemon_.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  std::vector<base::UniqueFd> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(Client());
    ASSERT_TRUE(origin::SendAll(clients.back().get(), Get("/length/100")));
  }
  const unsigned long long ticks_before = CpuTicksOf(daemon_.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const unsigned long long ticks = CpuTicksOf(daemon_.pid()) - ticks_before;
  // A loop woken again and again by the listener would use most of that second.
  EXPECT_LT(ticks, static_cast<unsigned long long>(sysconf(_SC_CLK_TCK)) / 4);
  clients.clear();
  EXPECT_TRUE(Eventually([&] { return DescriptorsOf(daemon_.pid()) < tight - 4; }));
  // The clients left in the listen queue are still taken, each with its
  // request, and while they are a new one may find no descriptor for its
  // server and get a 502; once they are gone, one is served.
  int refused = 0;
  EXPECT_TRUE(Eventually([&] {
    const base::UniqueFd late = Client();
    if (!origin::SendAll(late.get(), Get("/length/5"))) return false;
    const std::string response = origin::ReadResponse(late.get());
    if (origin::StatusOf(response) == 502) ++refused;
    return origin::StatusOf(response) == 200 && origin::BodyOf(response) == origin::PatternBody(5);
  }));
  EXPECT_LT(refused, 16);
}

// The number of requests for the long run: KESTREL_PROXY_REQUESTS when set;
// 200,000 in an optimized build, fewer where a case would take too long.
std::size_t RequestsInARow() {
  if (const char* text = std::getenv("KESTREL_PROXY_REQUESTS")) return std::strtoul(text, nullptr, 10);
#if defined(NDEBUG)
  return kSanitized ? 10000 : 200000;
#else
  return 10000;
#endif
}

// Many requests in a row over a few kept-alive connections leave vexdrv with
// its sockets and about its memory of before (and LeakSanitizer quiet at its exit).
TEST_F(ProxyFaults, ALongRunOfRequestsLeavesNothingBehind) {
  constexpr std::size_t kConnections = 4;
  const std::size_t total = RequestsInARow();
  const std::string page = origin::PatternBody(100);
  // A first round, so that the memory the run settles at is there before measuring.
  const auto fetch = [&](std::size_t count, std::atomic<std::size_t>* right) {
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < kConnections; ++c) {
      threads.emplace_back([&, share = count / kConnections + (c < count % kConnections ? 1 : 0)] {
        const base::UniqueFd client = Client();
        const std::string request = Get("/length/100");
        for (std::size_t i = 0; i < share; ++i) {
          if (!origin::SendAll(client.get(), request)) return;
          const std::string response = origin::ReadResponse(client.get());
          if (origin::StatusOf(response) != 200 || origin::BodyOf(response) != page) return;
          ++*right;
        }
      });
    }
    for (auto& thread : threads) thread.join();
  };
  std::atomic<std::size_t> warm{0};
  fetch(2000, &warm);
  ASSERT_EQ(warm, 2000u);
  ASSERT_EQ(Unsettled(), "");
  const std::size_t resident_before = ResidentKib(daemon_.pid());

  std::atomic<std::size_t> right{0};
  fetch(total, &right);
  EXPECT_EQ(right, total);
  EXPECT_EQ(Unsettled(), "");
  // A leak of even a few bytes per request would show as megabytes here.
  // Under AddressSanitizer LeakSanitizer at vexdrv's exit takes its place.
  if (!kSanitized) {
    EXPECT_LT(ResidentKib(daemon_.pid()), resident_before + 16 * 1024);
  }
  EXPECT_EQ(origin_.accepted(), 2 * kConnections);
}

}  // namespace
}  // namespace kestrel::vexdrv::test
