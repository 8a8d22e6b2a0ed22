// vexserv started on the case's root beside a vexdrv: it runs the event
// thread and the alert threads, and on SIGTERM it stops them, drains the
// queue into the logs and exits 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "objects/event.h"
#include "report/event_report.h"
#include "report/event_thread.h"
#include "report/tests/report_fixture.h"
#include "testsupport/temp_root.h"

namespace kestrel::eventlog::test {
namespace {

pid_t StartVexserv(const std::string& root) {
  const std::string program = (kestrel::test::BinDir() / "vexserv").string();
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), "--root", root.c_str(), "--foreground", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Its event thread runs once its exit event exists; false when it never came.
bool EventThreadUp() {
  for (int i = 0; i < 1000; ++i) {
    obj::Event exit_event;
    if (obj::Event::Open(kThreadExitEventName, &exit_event) == err::kSuccess) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Every alert assistant runs once its exit event exists.
bool AlertThreadsUp() {
  for (int n = 0; n < 5; ++n) {
    const std::string name = "PLX_ALERT_EXIT_" + std::to_string(n);
    bool up = false;
    for (int i = 0; i < 1000 && !up; ++i) {
      obj::Event exit_event;
      up = obj::Event::Open(name, &exit_event) == err::kSuccess;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!up) return false;
  }
  return true;
}

using VexservTest = ReportTest;

TEST_F(VexservTest, DrainsAndExitsCleanlyOnSigterm) {
  const pid_t vexserv = StartVexserv(root_.path().string());
  ASSERT_GT(vexserv, 0);
  ASSERT_TRUE(EventThreadUp());
  ASSERT_TRUE(AlertThreadsUp());
  ASSERT_EQ(ELReportEvent(kLog, kSource, 1000, kType, 4u, 1u, 0u), 0);
  ASSERT_EQ(kill(vexserv, SIGTERM), 0);
  EXPECT_EQ(vexdrv::test::WaitForExit(vexserv), 0);
  EXPECT_EQ(QueuedBytes(), 0u);
  EXPECT_EQ(LogRecords(kLog).size(), 1u);
  obj::Event gone;
  EXPECT_EQ(obj::Event::Open("PLX_ALERT_EXIT_0", &gone), err::kFileNotFound) << "the alert threads ended";
}

}  // namespace
}  // namespace kestrel::eventlog::test
