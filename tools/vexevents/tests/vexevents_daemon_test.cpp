// vexevents against a vexdrv on the case's root: what it prints and clears.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/event_report.h"
#include "report/tests/report_fixture.h"
#include "testsupport/temp_root.h"
#include "vexevents/vexevents_options.h"

namespace kestrel::eventlog::test {
namespace {

using vexdrv::test::RunProgram;

// The sequence numbers that start the printed lines, in printed order.
std::vector<std::uint32_t> PrintedSequences(const std::string& out) {
  std::vector<std::uint32_t> sequences;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) sequences.push_back(static_cast<std::uint32_t>(std::stoul(line)));
  return sequences;
}

// One line from a child's output; empty when none came (a hang, not a speed measure).
std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  pollfd ready{fd, POLLIN, 0};
  while (poll(&ready, 1, 10000) == 1 && read(fd, &c, 1) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

using VexeventsTest = ReportTest;

TEST_F(VexeventsTest, FollowPrintsNewEventsUntilSigterm) {
  ASSERT_EQ(ELReportEvent(kLog, kSource, 1000, kType, 0u), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string program = (kestrel::test::BinDir() / "vexevents").string();
  const std::string root = root_.path().string();
  const pid_t follower = fork();
  if (follower == 0) {
    dup2(out[1], STDOUT_FILENO);
    execl(program.c_str(), program.c_str(), "--root", root.c_str(), "--follow", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  EXPECT_EQ(ReadLine(out[0]).substr(0, 2), "1\t");
  ASSERT_EQ(ELReportEvent(kLog, kSource, 1001, kType, 0u), 0);
  ASSERT_EQ(ELReportEvent(kLog, kSource, 1002, kType, 0u), 0);
  EXPECT_EQ(ReadLine(out[0]).substr(0, 2), "2\t");
  EXPECT_EQ(ReadLine(out[0]).substr(0, 2), "3\t");
  kill(follower, SIGTERM);
  EXPECT_EQ(vexdrv::test::WaitForExit(follower), 0);
  close(out[0]);
}

TEST_F(VexeventsTest, PrintsNewestFirstAndClears) {
  for (std::uint32_t message = 1000; message < 1003; ++message) {
    ASSERT_EQ(ELReportEvent(kLog, kSource, message, kType, 4u, message, 0u), 0);
  }
  const std::string root = root_.path().string();
  const auto printed = RunProgram("vexevents", {"--root", root, "--log", "System"});
  ASSERT_EQ(printed.exit_code, 0);
  EXPECT_EQ(PrintedSequences(printed.out), (std::vector<std::uint32_t>{3, 2, 1}));
  EXPECT_NE(printed.out.find('\t'), std::string::npos);

  ASSERT_EQ(RunProgram("vexevents", {"--root", root, "--log", "0", "--clear"}).exit_code, 0);
  const auto after = RunProgram("vexevents", {"--root", root});
  ASSERT_EQ(after.exit_code, 0);
  EXPECT_EQ(after.out, "");
  // Numbering goes on after a clear.
  ASSERT_EQ(ELReportEvent(kLog, kSource, 1003, kType, 0u), 0);
  EXPECT_EQ(PrintedSequences(RunProgram("vexevents", {"--root", root}).out), (std::vector<std::uint32_t>{4}));
}

TEST_F(VexeventsTest, LogsAreNamedByKeyOrId) {
  struct Case {
    const char* log;
    bool found;
    std::uint32_t id;
  };
  const Case cases[] = {{"System", true, 0}, {"Firewall", true, 1}, {"5", true, 5},
                        {"16", false, 0},    {"Nowhere", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    std::uint32_t id = 99;
    ASSERT_EQ(vexevents::ResolveLogId(c.log, &id), c.found);
    if (c.found) {
      EXPECT_EQ(id, c.id);
    }
  }
  EXPECT_EQ(RunProgram("vexevents", {"--root", root_.path().string(), "--log", "Nowhere"}).exit_code, 1);
}

}  // namespace
}  // namespace kestrel::eventlog::test
