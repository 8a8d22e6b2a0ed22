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

// Message 1056 carries one text: "Предупреждение - %1".
constexpr std::uint32_t kWarningMessage = 1056;

std::int32_t ReportWarning(const char* text) {
  return ELReportEvent(kLog, kSource, kWarningMessage, kType, 3u, text, 0u);
}

// The texts of the printed warnings, in printed order.
std::vector<std::string> PrintedWarnings(const std::string& out) {
  std::vector<std::string> texts;
  std::istringstream lines(out);
  std::string line;
  const std::string marker = "Предупреждение - ";
  while (std::getline(lines, line)) {
    const auto at = line.find(marker);
    // One line without the marker empties the whole result, so unexpected output fails the
    // comparison and isn't skipped over.
    if (at == std::string::npos) return {};
    texts.push_back(line.substr(at + marker.size(), line.size() - at - marker.size() - 1));  // less the CR
  }
  return texts;
}

// One line from a child's output; empty when none came (a hang, not a speed measure).
std::string ReadLine(int fd) {
  // Reads single bytes so that nothing of the next line is taken from the pipe. Each byte may take
  // up to 10 seconds; on a timeout or the end of the output a partial line is dropped.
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

// "one" exists before the program starts and comes from its opening listing. The later two come
// from the follow loop, which continues after that listing's last sequence number, so no event is
// printed twice.
TEST_F(VexeventsTest, FollowPrintsNewEventsUntilSigterm) {
  ASSERT_EQ(ReportWarning("one"), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string program = (kestrel::test::BinDir() / "vexevents").string();
  const std::string root = root_.path().string();
  const pid_t follower = fork();
  if (follower == 0) {
    dup2(out[1], STDOUT_FILENO);
    execl(program.c_str(), program.c_str(), "--root", root.c_str(), "--follow", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit ends the child without running the exit handlers copied
    // from the test process.
    _exit(127);
  }
  // The parent must give up its copy of the write end, or the pipe would stay open after the
  // child's death and a read would wait for the full timeout.
  close(out[1]);
  // Waiting for this line also orders the test: the opening listing is flushed as a whole, so
  // "two" and "three" can't land in it, where they would come newest first.
  EXPECT_EQ(PrintedWarnings(ReadLine(out[0]) + "\n"), std::vector<std::string>{"one"});
  ASSERT_EQ(ReportWarning("two"), 0);
  ASSERT_EQ(ReportWarning("three"), 0);
  EXPECT_EQ(PrintedWarnings(ReadLine(out[0]) + "\n"), std::vector<std::string>{"two"});
  EXPECT_EQ(PrintedWarnings(ReadLine(out[0]) + "\n"), std::vector<std::string>{"three"});
  // The handler is installed before the follow loop prints anything, so having read "three" means
  // the signal ends the loop with exit code 0 and doesn't kill the process.
  kill(follower, SIGTERM);
  EXPECT_EQ(vexdrv::test::WaitForExit(follower), 0);
  close(out[0]);
}

// The lines are those of a saved System tab: type, date, time, source and
// message, ended by CR LF; newest first.
TEST_F(VexeventsTest, PrintsNewestFirstAsASavedTabAndClears) {
  for (const char* text : {"one", "two", "three"}) ASSERT_EQ(ReportWarning(text), 0);
  const std::string root = root_.path().string();
  const auto printed = RunProgram("vexevents", {"--root", root, "--log", "System"});
  ASSERT_EQ(printed.exit_code, 0);
  EXPECT_EQ(PrintedWarnings(printed.out), (std::vector<std::string>{"three", "two", "one"})) << printed.out;
  // The type column shows that the System layout was used; lines of the other logs begin with the
  // date.
  EXPECT_TRUE(printed.out.starts_with("Error ")) << printed.out;
  EXPECT_TRUE(printed.out.ends_with("one\r\n")) << printed.out;

  // Clears by id 0 what was printed by the name System; the runs after it give no --log and fall
  // back to the same log.
  ASSERT_EQ(RunProgram("vexevents", {"--root", root, "--log", "0", "--clear"}).exit_code, 0);
  const auto after = RunProgram("vexevents", {"--root", root});
  ASSERT_EQ(after.exit_code, 0);
  EXPECT_EQ(after.out, "");
  // A new event after the clear shows that the log still takes records and that the old three
  // don't come back.
  ASSERT_EQ(ReportWarning("four"), 0);
  EXPECT_EQ(PrintedWarnings(RunProgram("vexevents", {"--root", root}).out), std::vector<std::string>{"four"});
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
    // Starts at 99, an id that no row expects, so a lookup that succeeds without storing an id is
    // noticed.
    std::uint32_t id = 99;
    ASSERT_EQ(vexevents::ResolveLogId(c.log, &id), c.found);
    if (c.found) {
      EXPECT_EQ(id, c.id);
    }
  }
  // The exit code is 1 and not the usage code 2, because the name is looked up only after the
  // options have parsed and the library is loaded.
  EXPECT_EQ(RunProgram("vexevents", {"--root", root_.path().string(), "--log", "Nowhere"}).exit_code, 1);
}

}  // namespace
}  // namespace kestrel::eventlog::test
