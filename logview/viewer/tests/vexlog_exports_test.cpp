// The exports as the dashboard calls them: VexLog opens the window on the
// stored tab and reopens it after a close; VexLogResetLogsOnExit clears the
// logs only when asked to.
#include "viewer/vexlog_exports.h"

#include <QTabWidget>

#include "viewer/log_window.h"
#include "viewer/viewer_settings.h"
#include "viewer_fixture.h"

namespace kestrel::logview::test {
namespace {

constexpr std::uint32_t kSystemLog = 0;

using VexLogTest = ViewerTest;

// Counts the rows the tab's model holds now, without loading anything. The window must exist
// already.
std::size_t RowsOf(int tab) { return ViewerWindow()->Page(tab)->model().page().rows().size(); }

TEST_F(VexLogTest, OpensOnTheStoredTabAndReopensOnTheTabItClosedWith) {
  ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, 2, "first"));
  WriteTabIndex(kTabSystem);
  ASSERT_EQ(VexLog(nullptr, nullptr), 1);
  LogWindow* window = ViewerWindow();
  ASSERT_NE(window, nullptr);
  // The first call to VexLog selects the stored tab through a queued call, so the rows and the
  // current tab are right only after events have been processed.
  ASSERT_TRUE(kestrel::test::ProcessEventsUntil([] { return RowsOf(kTabSystem) == 1; }));
  EXPECT_EQ(window->CurrentTab(), kTabSystem);
  EXPECT_TRUE(window->isVisible());

  // Leaves on a different tab than the stored one, so the value read after the close can only come
  // from the close.
  window->tabs()->setCurrentIndex(kTabAdBlocking);
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(ReadTabIndex(), kTabAdBlocking);

  ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, 2, "second"));
  window->tabs()->setCurrentIndex(kTabSystem);
  EXPECT_EQ(RowsOf(kTabSystem), 0u);  // the logs are closed
  ASSERT_EQ(VexLog(nullptr, nullptr), 1);
  // Closing hid the window without deleting it, so the same object comes back. Its refresh is
  // queued too, hence the wait for both events below.
  EXPECT_EQ(ViewerWindow(), window);
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(kestrel::test::ProcessEventsUntil([] { return RowsOf(kTabSystem) == 2; }));

  // Closes the logs under a window that is still visible. The refresh must then empty the tab and
  // not keep the two old rows.
  VexLogClose();
  window->RefreshCurrentTab();
  EXPECT_EQ(RowsOf(kTabSystem), 0u);
  window->close();
}

TEST_F(VexLogTest, ResetOnExitClearsTheLogsOnlyWhenTheSettingIsOn) {
  ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, 2, "kept"));
  // Opens and closes the fixture's own logs around each reading, so they are closed again whenever
  // the export under test opens its own.
  const auto count = [&] {
    logs().OpenAll();
    EventStatistics stats{};
    calls().get_statistics(logs().Handle(kSystemLog), &stats);
    logs().CloseAll();
    return stats.count;
  };
  // Nothing has been stored yet, so the setting reads as its default, false, and the event stays.
  VexLogResetLogsOnExit();
  EXPECT_EQ(count(), 1u);
  WriteClearAtLogoff(true);
  VexLogResetLogsOnExit();
  EXPECT_EQ(count(), 0u);
}

}  // namespace
}  // namespace kestrel::logview::test
