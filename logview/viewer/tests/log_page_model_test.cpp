// A tab's rows over a real log: order, the System filter, what rows show,
// refreshing, and rows whose events are gone.
#include "viewer/log_page_model.h"

#include <gtest/gtest.h>

#include "viewer/log_tabs.h"
#include "viewer_fixture.h"

namespace kestrel::logview::test {
namespace {

using LogPageModelTest = ViewerTest;

// These are log ids, as ReportText and Handle take them. LogPageModel takes tab numbers instead,
// and the two must not be mixed.
constexpr std::uint32_t kSystemLog = 0;
constexpr std::uint32_t kAdLog = 3;
constexpr std::uint32_t kConnectionsLog = 5;
constexpr std::uint32_t kRemovedAd = 1055;

TEST_F(LogPageModelTest, SystemRowsAreNewestFirstAndFollowTheBoxes) {
  RecordAllTypes("System");
  // Five types over 300 events give 60 of each. Type 16 has no box on the System tab, so it is in
  // none of the expected lists below, not even with every box ticked.
  const std::uint32_t types[] = {2, 3, 4, 5, 16};
  constexpr int kEvents = 300;
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, types[i % 5], "event " + std::to_string(i), 2));
  }
  logs().OpenAll();
  EventFileHandle* handle = logs().Handle(kSystemLog);
  ASSERT_NE(handle, nullptr);

  struct Case {
    TypeFilter filter;
    std::vector<std::uint32_t> shown;
  };
  const Case cases[] = {
      {{}, {2, 3, 4, 5}},
      {{.error = true, .warning = false, .information = true, .alert = true}, {2, 4, 5}},
      {{.error = true, .warning = false, .information = false, .alert = false}, {2}},
      {{.error = false, .warning = false, .information = false, .alert = false}, {}},
  };
  for (const Case& c : cases) {
    LogPageModel model(kTabSystem);
    model.Refresh(&calls(), handle, c.filter);
    // With all four boxes on this is 4 * 300 / 5 = 240 rows; the later cases give 180, 60 and 0.
    ASSERT_EQ(model.rows().size(), c.shown.size() * kEvents / 5);
    for (std::size_t row = 0; row < model.rows().size(); ++row) {
      if (row > 0) {
        // Rows hold the events' sequence numbers. Strictly falling numbers prove both the
        // newest-first order and that no event is listed twice.
        ASSERT_LT(model.rows()[row], model.rows()[row - 1]);
      }
      const auto event = model.Event(static_cast<int>(row));
      ASSERT_TRUE(event);
      EXPECT_NE(std::find(c.shown.begin(), c.shown.end(), event->type), c.shown.end()) << event->type;
    }
  }
  // The newest event is on top, with its texts in the System columns.
  LogPageModel model(kTabSystem);
  model.Refresh(&calls(), handle, {});
  const auto top = model.Texts(0);
  ASSERT_EQ(top.size(), 5u);
  EXPECT_EQ(top[0], "Alert");  // event 298 (event 299 is type 16)
  EXPECT_EQ(top[3], "PLX Service");
  EXPECT_EQ(top[4], "event 298");
  // Icon 3 is the one for alerts, the type of event 298: 298 % 5 is 3, which picks type 5.
  EXPECT_EQ(model.Icon(0), 3);
}

TEST_F(LogPageModelTest, OtherTabsListEveryEventAndShowTheFirstLine) {
  for (std::uint32_t type : {2u, 16u, 5u}) {
    ASSERT_TRUE(ReportTexts(kAdLog, kRemovedAd, type,
                            {"http://ads.example/banner.gif", "http://news.example/", "pattern *banner*"}));
  }
  logs().OpenAll();
  LogPageModel model(kTabAdBlocking);
  // Every box is off, which would empty the System tab. The three rows expected below show that
  // this tab ignores the filter.
  TypeFilter nothing{.error = false, .warning = false, .information = false, .alert = false};
  model.Refresh(&calls(), logs().Handle(kAdLog), nothing);
  ASSERT_EQ(model.rows().size(), 3u);
  const auto texts = model.Texts(0);
  ASSERT_EQ(texts.size(), 3u);
  // The list cell stops at the first line of the message, while Details gives all three lines with
  // their \r\n kept.
  EXPECT_EQ(texts[2], "Удален  http://ads.example/banner.gif");
  EXPECT_EQ(model.Details(0),
            "Удален  http://ads.example/banner.gif\r\nиз    http://news.example/\r\nпоскольку pattern *banner*");
  // The events were reported as types 2, 16 and 5, so from the newest row down the icons are those
  // for 5, 16 and 2.
  EXPECT_EQ(model.Icon(0), 3);
  EXPECT_EQ(model.Icon(1), 5);
  EXPECT_EQ(model.Icon(2), 0);
}

TEST_F(LogPageModelTest, ConnectionRowsShowTheCutPiecesAndIcons) {
  ASSERT_TRUE(ReportConnection(16, "10.0.0.1", "на", "127.0.0.1", 120, 4500));
  ASSERT_TRUE(ReportConnection(17, "10.0.0.2", "c", "127.0.0.1", 7, 8));
  // This message has no direction word, so it can't be cut into two addresses. It is reported last
  // and so becomes row 0.
  ASSERT_TRUE(ReportText(kConnectionsLog, kTextMessage, 16, "Connection closed without a direction"));
  logs().OpenAll();
  LogPageModel model(kTabConnections);
  model.Refresh(&calls(), logs().Handle(kConnectionsLog), {});
  ASSERT_EQ(model.rows().size(), 3u);

  const auto plain = model.Texts(0);
  ASSERT_EQ(plain.size(), 7u);
  // The remote piece starts after twelve characters, whatever they are. Here these are "Connection
  // c", which leaves "losed without a direction"; the local and sent pieces stay empty.
  EXPECT_EQ(plain[2], "losed without a direction");
  EXPECT_EQ(plain[3], "");
  EXPECT_EQ(plain[4], "");

  const auto permitted = model.Texts(1);
  EXPECT_EQ(permitted[2], "  10.0.0.2: http ");
  EXPECT_EQ(permitted[3], " 127.0.0.1: 40000");
  EXPECT_EQ(permitted[4], "7");
  EXPECT_EQ(permitted[5], "8");
  EXPECT_EQ(permitted[6], "1:00.000");
  // Type 17 gives icon 7 and type 16 gives icon 8, so the icon follows the type and not the text.
  EXPECT_EQ(model.Icon(1), 7);

  const auto removed = model.Texts(2);
  EXPECT_EQ(removed[2], "  10.0.0.1: http ");
  EXPECT_EQ(removed[4], "120");
  EXPECT_EQ(removed[5], "4500");
  EXPECT_EQ(model.Icon(2), 8);
}

TEST_F(LogPageModelTest, RefreshListsEventsThatArrivedSince) {
  ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, 4, "before"));
  logs().OpenAll();
  LogPageModel model(kTabSystem);
  model.Refresh(&calls(), logs().Handle(kSystemLog), {});
  ASSERT_EQ(model.rows().size(), 1u);
  ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, 2, "after 1"));
  ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, 3, "after 2"));
  // The rows are a snapshot: two more events are in the log by now, but the count stays at 1 until
  // the next Refresh.
  EXPECT_EQ(model.rows().size(), 1u);
  model.Refresh(&calls(), logs().Handle(kSystemLog), {});
  ASSERT_EQ(model.rows().size(), 3u);
  EXPECT_EQ(model.Details(0), "after 2");
  EXPECT_EQ(model.Details(1), "after 1");
  EXPECT_EQ(model.Details(2), "before");
}

TEST_F(LogPageModelTest, RowsWhoseEventsWereDroppedShowNothing) {
  // The size is chosen for the wrap further down: 20 events of 400 characters fit in the file,
  // while 200 more bring at least 80,000 bytes, well past 65,536.
  const std::string filler(400, 'x');
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(ReportText(kConnectionsLog, kTextMessage, 16, filler));
  logs().OpenAll();
  EventFileHandle* handle = logs().Handle(kConnectionsLog);
  LogPageModel model(kTabConnections);
  model.Refresh(&calls(), handle, {});
  ASSERT_EQ(model.rows().size(), 20u);
  // With 20 rows, newest first, the oldest event is in row 19 and is the first to be dropped.
  const int oldest = 19;
  ASSERT_FALSE(model.Texts(oldest)[2].empty());

  // Enough new events to wrap the 64 KiB file; another reader of the handle
  // brings the copy up to date, as saving or printing does.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(ReportText(kConnectionsLog, kTextMessage, 16, filler));
  EventStatistics stats{};
  ASSERT_EQ(calls().get_statistics(handle, &stats), err::kSuccess);
  // The statistics' first number is now above the number the row holds, which proves that the
  // event is really gone before the row is tested.
  ASSERT_GT(stats.first, model.rows()[oldest]);
  // Row 19 was already read once above, so the model has to forget before the checks below can
  // show the state of the log as it is now.
  model.Forget();

  // A lost event gives one empty text for each of the seven Connections columns, so a caller can
  // still index by column.
  EXPECT_EQ(model.Texts(oldest), std::vector<std::string>(7));
  EXPECT_EQ(model.Icon(oldest), kNoIcon);
  EXPECT_EQ(model.Details(oldest), "");
  // Dropped events keep their rows: neither Forget nor the failed reads shorten the list.
  EXPECT_EQ(model.rows().size(), 20u);
}

TEST_F(LogPageModelTest, ALogThatIsNotOpenGivesNoRows) {
  ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, 4, "not shown"));
  LogPageModel model(kTabSystem);
  // A null handle stands for a log that isn't open. The event reported above must not show up,
  // since it was never read through a handle.
  model.Refresh(&calls(), nullptr, {});
  EXPECT_TRUE(model.rows().empty());
  // Asking for a row that doesn't exist gives empty texts for the five System columns, not an
  // empty vector.
  EXPECT_EQ(model.Texts(0), std::vector<std::string>(5));
  // Log ids without a log in the tree stay empty slots.
  logs().OpenAll();
  EXPECT_NE(logs().Handle(kSystemLog), nullptr);
  EXPECT_EQ(logs().Handle(9), nullptr);
}

}  // namespace
}  // namespace kestrel::logview::test
