/*
 * Runs the real vexdrv program on a temporary root and checks it from outside, both with vexctl as
 * a separate process and with driver calls made by the test process itself. The enabled state
 * travels from either client to the daemon and on to the machine settings, where the next daemon
 * picks it up. Start and stop are judged by exit codes, by the socket and by the pid file in the
 * run folder. The fixture closes the process-wide channel before and after its tests, because each
 * one has a new root and a new daemon.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/root.h"
#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "registry/registry.h"
#include "settings/settings.h"
#include "testsupport/file_text.h"
#include "testsupport/temp_root.h"
#include "vexctl/number_text.h"
#include "vexdrv/core_device.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::vexdrv::test {
namespace {

// The complete output expected of vexctl status, compared as a whole, so a changed label or order
// fails the tests. The filter number counts registrations, not modules: a module that registers
// twice adds two.
std::string StatusText(bool enabled, int filters = 0) {
  return std::string("device: reachable\nversion: ") + CoreVersionText() + "\nfilters present: " +
         std::to_string(filters) + "\nenabled: " + (enabled ? "yes" : "no") + "\n";
}

class VexdrvTest : public ::testing::Test {
 protected:
  void SetUp() override { driver::DriverClose(); }
  void TearDown() override {
    driver::DriverClose();
    // Tests that read settings do so in this process. The hives are closed here, while root_ still
    // exists, since members are destroyed only after TearDown.
    reg::CloseAllHives();
  }

  ProgramRun Vexctl(std::vector<std::string> args) {
    // The root goes in front of the command, so callers pass just the command and its own options.
    args.insert(args.begin(), {"--root", root_.path().string()});
    return RunProgram("vexctl", args);
  }

  kestrel::test::TempRoot root_;
  // Declared after root_ and therefore destroyed before it, so the daemon's object goes while its
  // root is still there.
  DaemonProcess daemon_;
};

TEST_F(VexdrvTest, VexctlReadsAndSwitchesTheDaemon) {
  ASSERT_TRUE(daemon_.Start(root_.path()));
  EXPECT_EQ(Vexctl({"status"}).out, StatusText(true));
  EXPECT_EQ(Vexctl({"disable"}).exit_code, 0);
  // Each vexctl run is a new process, so the state it prints must have been kept by the daemon.
  // Status exits 0 for a disabled daemon too.
  ProgramRun status = Vexctl({"status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(status.out, StatusText(false));
  EXPECT_EQ(Vexctl({"enable"}).exit_code, 0);
  EXPECT_EQ(Vexctl({"status"}).out, StatusText(true));

  // The version text, its zero and the untouched rest of the 64-byte buffer.
  const std::string text = CoreVersionText();
  std::string buffer = text;
  // vexctl prints the number of bytes returned and then the whole output buffer in hex. For a text
  // of 5 characters that is "ok 6", followed by 128 hex digits for the 64 bytes.
  buffer.resize(64, '\0');
  const std::string hex = vexctl::ToHex(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size());
  ProgramRun version = Vexctl({"ioctl", "0x83012003", "--out", "64"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "ok " + std::to_string(text.size() + 1) + " " + hex + "\n");
}

TEST_F(VexdrvTest, LibraryReadsAndSwitchesTheDaemon) {
  ASSERT_TRUE(daemon_.Start(root_.path()));
  char version[64] = {};
  std::uint32_t returned = 0;
  ASSERT_TRUE(driver::DriverRequest(driver::kCodeCoreVersion, nullptr, 0, version, sizeof(version), &returned));
  EXPECT_EQ(std::string(version), CoreVersionText());
  // The core's version answer counts its closing zero, unlike the test module's, which has none.
  EXPECT_EQ(returned, std::string(CoreVersionText()).size() + 1);

  EXPECT_EQ(driver::DriverFiltersPresent(), 0u);
  EXPECT_EQ(driver::DriverEnabled(), 1u);
  ASSERT_TRUE(driver::DriverSetEnabled(0));
  EXPECT_EQ(driver::DriverEnabled(), 0u);
  ASSERT_TRUE(driver::DriverSetEnabled(1));
  EXPECT_EQ(driver::DriverEnabled(), 1u);
}

TEST_F(VexdrvTest, UnknownCodesFailAndTheDaemonGoesOn) {
  ASSERT_TRUE(daemon_.Start(root_.path()));
  // The upper half selects the handler. 0x8301 is the type of the core's own version code, here
  // with functions it doesn't know; 0x8501 and 0x8502 belong to no loaded filter. With the modules
  // loaded, 0x85012003 is answered, as the background test below shows.
  const char* codes[] = {"0x830121EB", "0x83012FFF", "0x85012003", "0x85022007", "0"};
  for (const char* code : codes) {
    ProgramRun run = Vexctl({"ioctl", code, "--out", "8"});
    EXPECT_EQ(run.exit_code, 1) << code;
    EXPECT_EQ(run.out, "failed\n") << code;
  }
  EXPECT_FALSE(driver::DriverLoadFilters());
  EXPECT_FALSE(driver::HttpReloadSettings());
  std::uint32_t rule = 5;
  EXPECT_FALSE(driver::HttpCookieRuleOf("example.com", &rule));
  EXPECT_EQ(Vexctl({"status"}).exit_code, 0);
}

TEST_F(VexdrvTest, EnableStateSurvivesARestart) {
  ASSERT_TRUE(daemon_.Start(root_.path()));
  ASSERT_TRUE(driver::DriverSetEnabled(0));
  ASSERT_EQ(daemon_.Stop(SIGTERM), 0);
  // A missing daemon reads as 0, just like a disabled one, so this value alone can't prove that
  // the state was kept. The setting and the status text checked after the restart settle it.
  EXPECT_EQ(driver::DriverEnabled(), 0u) << "no daemon, nothing known";

  ASSERT_TRUE(daemon_.Start(root_.path()));
  EXPECT_EQ(driver::DriverEnabled(), 0u) << "read back from the machine settings";
  // The default of 99 tells a stored zero from a value that was never written.
  EXPECT_EQ(settings::SettingsReadNumber(settings::ScopeMachine, "Filters", "Enabled", 99), 0u);
  EXPECT_EQ(Vexctl({"status"}).out, StatusText(false));
}

// Every account connects; the device itself decides per code what an
// account outside the root's group gets.
TEST_F(VexdrvTest, FreshRootGetsItsDefaultsAndASocketForEveryAccount) {
  ASSERT_TRUE(daemon_.Start(root_.path()));
  char path[4096] = {};
  settings::SettingsReadString(settings::ScopeMachine, "Installation Info", "Path", nullptr, path, sizeof(path));
  EXPECT_EQ(std::string(path), root_.path().string());

  struct stat st {};
  ASSERT_EQ(stat((root::RunDir() / "vexdrv.sock").c_str(), &st), 0);
  // The mask removes the file type and keeps the permission bits. The match is exact, so the
  // daemon's umask must not take any of them away.
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(kestrel::test::FileText(root::RunDir() / "vexdrv.pid"), std::to_string(daemon_.pid()) + "\n");
}

TEST_F(VexdrvTest, StopSignalsEndTheDaemonCleanly) {
  // Both rounds use the same root, so the second start also shows that the first daemon left
  // nothing behind that blocks a new one.
  for (int signal_number : {SIGTERM, SIGINT}) {
    ASSERT_TRUE(daemon_.Start(root_.path())) << signal_number;
    EXPECT_EQ(daemon_.Stop(signal_number), 0) << signal_number;
    EXPECT_FALSE(std::filesystem::exists(root::RunDir() / "vexdrv.sock")) << signal_number;
    EXPECT_EQ(kestrel::test::FileText(root::RunDir() / "vexdrv.pid"), "") << signal_number;
    EXPECT_EQ(Vexctl({"status"}).exit_code, 1) << signal_number;
  }
}

TEST_F(VexdrvTest, SecondDaemonOnTheSameRootRefusesToStart) {
  ASSERT_TRUE(daemon_.Start(root_.path()));
  // In the foreground the started process is the daemon itself, so the exit code is its own
  // refusal. The pid file must still name the first daemon afterwards.
  ProgramRun second = RunProgram("vexdrv", {"--root", root_.path().string(), "--foreground"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(kestrel::test::FileText(root::RunDir() / "vexdrv.pid"), std::to_string(daemon_.pid()) + "\n");
  EXPECT_EQ(Vexctl({"status"}).exit_code, 0) << "the first one still serves";
}

// Started as a person starts it: in the background, with the modules of the
// default folder beside the program (the built HTTP filter among them).
TEST_F(VexdrvTest, BackgroundDaemonServesAsSoonAsTheCommandReturns) {
  // Adopt the daemon when its parent exits, so that its exit status can be read.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // Without --foreground the command returns while the daemon goes on. The status request follows
  // with no wait or retry, so the daemon must already be serving by then.
  ProgramRun start = RunProgram("vexdrv", {"--root", root_.path().string()});
  ASSERT_EQ(start.exit_code, 0);
  // The build's modules: pagesift and wiresift register once each, ipgate
  // twice (its device type and the sender of its UDP and ICMP questions).
  EXPECT_EQ(Vexctl({"status"}).out, StatusText(true, 4));
  // The HTTP filter's own version code, routed to its device type.
  EXPECT_EQ(Vexctl({"ioctl", "0x85012003", "--out", "8"}).out, "ok 8 332e32322e313100\n");

  // daemon_ didn't start this process, so the test has to find it through the pid file and stop it
  // itself. An empty file ends the test early, because stol would throw on it.
  const std::string pid_text = kestrel::test::FileText(root::RunDir() / "vexdrv.pid");
  ASSERT_FALSE(pid_text.empty());
  const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitForExit(pid), 0);
  EXPECT_EQ(Vexctl({"status"}).exit_code, 1);
}

TEST(VexdrvCommandLine, UsageErrorsExitTwo) {
  kestrel::test::TempRoot root;
  // An option without its value, a proxy port without an address and a stray word. Exit code 2
  // sets these apart from the 1 of a daemon that was called correctly but can't run.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--root"}, {"--proxy", "8118"}, {"extra"}}) {
    EXPECT_EQ(RunProgram("vexdrv", args).exit_code, 2) << args[0];
  }
  EXPECT_FALSE(std::filesystem::exists(root::RunDir() / "vexdrv.pid"));
}

// Options that change how the machine's traffic flows are root's alone; to
// anyone else vexdrv says why in one line and exits 1.
TEST(VexdrvCommandLine, RootOnlyOptionsAreRefusedToOthers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another account";
  const std::string program = (kestrel::test::BinDir() / "vexdrv").string();
  for (const std::string option : {"--transparent", "--packet-filter"}) {
    kestrel::test::TempRoot root;
    int pipe_fds[2];
    // Both pipe ends close on exec, but the copy that dup2 puts on standard error stays open. The
    // program then holds no other end of the pipe.
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(pipe_fds[1], STDERR_FILENO);
      // The group is changed first, because after setuid the process no longer has the right to do
      // it. The codes 99 and 98 differ from the expected 1, so a failed setup can't pass for a
      // refusal, and _exit keeps the child from running the test program's exit handlers.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
      execl(program.c_str(), program.c_str(), "--root", root.path().c_str(), "--foreground", option.c_str(),
            static_cast<char*>(nullptr));
      _exit(98);
    }
    // The parent must give up its write end, or the read loop would never see the end of the file.
    close(pipe_fds[1]);
    std::string error;
    char buffer[512];
    // Reads until the child's end closes and waits for the child only then, so a long message
    // can't block it on a full pipe.
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) error.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    EXPECT_EQ(WaitForExit(pid), 1) << option;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find(option + " needs root"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace kestrel::vexdrv::test
