// The event thread drains the queue when the daemon sets the logging event,
// and ends on the exit event.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <thread>

#include "objects/event.h"
#include "report/drain_queue.h"
#include "report/event_library.h"
#include "report/event_report.h"
#include "report/event_thread.h"
#include "report/tests/report_fixture.h"

namespace kestrel::eventlog::test {
namespace {

std::int32_t Report(std::uint32_t message, ...) {
  std::va_list args;
  va_start(args, message);
  const std::int32_t result = ReportEventV(kLog, kSource, message, kType, args);
  va_end(args);
  return result;
}

// Waits for a condition that another thread or process brings about; false
// when it never came (a hang, not a speed measure).
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

using EventThreadTest = ReportTest;

TEST_F(EventThreadTest, ThreadDrainsWhatTheDaemonQueues) {
  ASSERT_EQ(EventCreateThread(), 0);
  ASSERT_EQ(Report(1000, 0u), 0);
  ASSERT_EQ(Report(1001, 0u), 0);
  EXPECT_TRUE(Eventually([&] { return LogRecords(kLog).size() == 2; }));
  EXPECT_EQ(QueuedBytes(), 0u);
  EXPECT_EQ(EventCloseThread(), 0);
  EXPECT_EQ(EventThreadResult(), 0);
}

TEST_F(EventThreadTest, ExitEventEndsTheThreadAndItCanBeStartedAgain) {
  ASSERT_EQ(EventCreateThread(), 0);
  obj::Event exit_event;
  ASSERT_EQ(obj::Event::Open(kThreadExitEventName, &exit_event), err::kSuccess);
  ASSERT_EQ(exit_event.Set(), err::kSuccess);
  ASSERT_TRUE(Eventually([] { return EventThreadResult() == 0; }));

  // Nobody drains now: the record stays queued until the thread is closed.
  ASSERT_EQ(Report(1000, 0u), 0);
  EXPECT_GT(QueuedBytes(), 0u);
  EXPECT_EQ(EventCloseThread(), 0);
  EXPECT_EQ(QueuedBytes(), 0u);
  EXPECT_EQ(LogRecords(kLog).size(), 1u);

  ASSERT_EQ(EventCreateThread(), 0);
  EXPECT_EQ(EventThreadResult(), -1);
  ASSERT_EQ(Report(1001, 0u), 0);
  EXPECT_TRUE(Eventually([&] { return LogRecords(kLog).size() == 2; }));
  EXPECT_EQ(EventCloseThread(), 0);
}

// Without the daemon the library stays not ready and every call says so.
TEST(EventLibraryNotReadyTest, CallsGiveTheirNotReadyResults) {
  kestrel::test::TempRoot root;
  EXPECT_NE(LoadEventLibrary(), err::kSuccess);
  EXPECT_FALSE(EventLibraryReady());
  EXPECT_EQ(EventCreateThread(), -1);
  EXPECT_EQ(EventCloseThread(), -1);
  EXPECT_EQ(ELTestEvent(kLog, kSource, kType), 0);
  EXPECT_EQ(Report(1000, 0u), 0);
  EXPECT_EQ(DrainQueue(), 0);
}

}  // namespace
}  // namespace kestrel::eventlog::test
