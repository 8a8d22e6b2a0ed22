// What a row shows of an event: type names, the first line, the pieces of a
// Connections message, the icons and the System tab's filter.
#include "viewer/row_texts.h"

#include <gtest/gtest.h>

#include "viewer/log_size_choice.h"
#include "viewer/log_tabs.h"

namespace kestrel::logview {
namespace {

// Type 16 is where the three forms part: "Removed" in the list, "Unknown" in a saved file and
// nothing in copied text. Other types without a name are "Unknown" in the first two and empty in
// the third.
TEST(TypeNames, ListFileAndCopyFormsDifferOnlyWhereTheyShould) {
  struct Case {
    std::uint32_t type;
    const char* list;
    const char* file;
    const char* copy;
  };
  const Case cases[] = {
      {2, "Error", "Error", "Error"}, {3, "Warn", "Warn", "Warn"},     {4, "Info", "Info", "Info"},
      {5, "Alert", "Alert", "Alert"}, {16, "Removed", "Unknown", ""}, {17, "Unknown", "Unknown", ""},
      {1, "Unknown", "Unknown", ""},  {0, "Unknown", "Unknown", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(ListTypeName(c.type), c.list);
    EXPECT_EQ(FileTypeName(c.type), c.file);
    EXPECT_EQ(CopyTypeName(c.type), c.copy);
  }
}

TEST(FirstLine, EndsAtTheFirstCarriageReturn) {
  EXPECT_EQ(FirstLine("Удален  x\r\nиз    y\r\nпоскольку z"), "Удален  x");
  EXPECT_EQ(FirstLine("one line"), "one line");
  EXPECT_EQ(FirstLine("\r\nstarts empty"), "");
  // A line feed alone doesn't end the line; only the carriage return does.
  EXPECT_EQ(FirstLine("bare\nline feed\rthen"), "bare\nline feed");
}

// The remote piece begins after twelve characters and ends at the direction word, the local piece
// ends at the first comma, and the figures follow. "Connection: " with its space is exactly twelve
// characters. The Russian word with its colon is twelve as well, so the two spaces after it stay
// in the remote piece. A message shorter than that gives five empty pieces, and a missing figure
// leaves its piece empty.
TEST(ConnectionPieces, CutAsTheColumnsExpect) {
  struct Case {
    const char* message;
    ConnectionPieces expected;
  };
  // The catalogue's message 10000 with each kind of direction word, and
  // messages that lack the pieces' markers.
  const Case cases[] = {
      {"Подключение:  10.0.0.1: http  на  127.0.0.1: 40000,  120 байт отправлено,  4500 байт принято,  1:00.000 "
       "времени (примерно)",
       {"  10.0.0.1: http ", " 127.0.0.1: 40000", "120", "4500", "1:00.000"}},
      {"Подключение:  10.0.0.1: http  c  127.0.0.1: 40000,  1 байт,  2 байт,  3 x",
       {"  10.0.0.1: http ", " 127.0.0.1: 40000", "1", "2", "3"}},
      {"Connection: host.example: 80 to 192.168.1.2: 5000,  10 sent,  20 received,  0.5 elapsed",
       {"host.example: 80", "192.168.1.2: 5000", "10", "20", "0.5"}},
      {"Connection: a from b,  7", {"a", "b", "7", "", ""}},
      {"Подключение:  только текст без направления", {"  только текст без направления", "", "", "", ""}},
      {"Short", {"", "", "", "", ""}},
      {"Connection: x to y", {"x", "y", "", "", ""}},
  };
  for (const Case& c : cases) {
    // Names the message in any failure, since the loop runs the same five checks for each case.
    SCOPED_TRACE(c.message);
    const ConnectionPieces got = CutConnectionPieces(c.message);
    EXPECT_EQ(got.remote, c.expected.remote);
    EXPECT_EQ(got.local, c.expected.local);
    EXPECT_EQ(got.sent, c.expected.sent);
    EXPECT_EQ(got.received, c.expected.received);
    EXPECT_EQ(got.elapsed, c.expected.elapsed);
  }
}

TEST(ConnectionPieces, RemoteStartsAfterTwelveCharactersNotBytes) {
  // Twelve Cyrillic letters are 24 bytes; the cut must not land inside one.
  const ConnectionPieces got = CutConnectionPieces("ЖЖЖЖЖЖЖЖЖЖЖЖост");
  // Three letters are left of fifteen, which shows that the cut falls between whole characters.
  EXPECT_EQ(got.remote, "ост");
}

TEST(ColumnTexts, FollowTheTabsColumns) {
  // The message has two lines so that the checks can show that only the first goes into a cell.
  EventTexts event{.sequence = 7, .type = 3, .date = "18.12.2026", .time = "12:00:01.005", .source = "PLX Service",
                   .message = "first\r\nsecond"};
  EXPECT_EQ(ColumnTexts(kTabSystem, event),
            (std::vector<std::string>{"Warn", "18.12.2026", "12:00:01.005", "PLX Service", "first"}));
  for (int tab : {kTabAdBlocking, kTabFirewall, kTabPrivacy, kTabWebHistory}) {
    // These four tabs share one layout without type and source, even though the event has both.
    EXPECT_EQ(ColumnTexts(tab, event), (std::vector<std::string>{"18.12.2026", "12:00:01.005", "first"}));
  }
  // The Connections tab cuts its message into pieces, so it needs one with a direction and three
  // figures. The units x, y and z are dropped from the cells.
  event.message = "Connection: a to b,  1 x,  2 y,  3 z";
  EXPECT_EQ(ColumnTexts(kTabConnections, event),
            (std::vector<std::string>{"18.12.2026", "12:00:01.005", "a", "b", "1", "2", "3"}));
  // Texts are matched to columns by position, so each tab must give exactly as many texts as it
  // has columns.
  for (int tab = 0; tab < kTabCount; ++tab) EXPECT_EQ(ColumnTexts(tab, event).size(), Tab(tab).columns.size());
}

// The same type can have different icons: 16 gives 8 on Connections, 11 on Firewall and 5 on Ad
// Blocking and System. A type without a rule on its tab gives kNoIcon, such as 17 on Firewall.
TEST(RowIcon, FollowsEachTabsRule) {
  struct Case {
    int tab;
    std::uint32_t type;
    const char* message;
    int icon;
  };
  const Case cases[] = {
      {kTabConnections, 16, "", 8},     {kTabConnections, 17, "", 7},      {kTabConnections, 2, "", kNoIcon},
      {kTabWebHistory, 4, "http://a/", 9}, {kTabWebHistory, 2, "", 9},
      {kTabPrivacy, 16, "Blocked cookie", 5}, {kTabPrivacy, 17, "Allowed cookie", 10},
      {kTabPrivacy, 2, "blocked, lower case", kNoIcon},
      {kTabFirewall, 2, "", 0},  {kTabFirewall, 3, "", 1},  {kTabFirewall, 4, "", 2},  {kTabFirewall, 5, "", 3},
      {kTabFirewall, 16, "", 11}, {kTabFirewall, 17, "", kNoIcon}, {kTabFirewall, 1, "", kNoIcon},
      {kTabAdBlocking, 2, "", 0}, {kTabAdBlocking, 5, "", 3}, {kTabAdBlocking, 16, "", 5},
      {kTabSystem, 3, "", 1},    {kTabSystem, 16, "", 5},    {kTabSystem, 6, "", kNoIcon},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tab " << c.tab << " type " << c.type);
    EXPECT_EQ(RowIcon(c.tab, c.type, c.message), c.icon);
  }
}

TEST(TypeFilter, OnlyTheSystemTabFilters) {
  TypeFilter filter;
  // Only this box is cleared; the others are on by default, as the checks for types 2, 4 and 5
  // show.
  filter.warning = false;
  EXPECT_FALSE(filter.Passes(kTabSystem, 3));
  EXPECT_TRUE(filter.Passes(kTabSystem, 2));
  EXPECT_TRUE(filter.Passes(kTabSystem, 4));
  EXPECT_TRUE(filter.Passes(kTabSystem, 5));
  EXPECT_FALSE(filter.Passes(kTabSystem, 16));  // no box for it
  // Types without a box are always hidden on the System tab, whatever boxes are ticked.
  EXPECT_FALSE(filter.Passes(kTabSystem, 1));
  for (int tab : {kTabAdBlocking, kTabConnections, kTabFirewall, kTabPrivacy, kTabWebHistory}) {
    // Type 3 passes here although its box is cleared, and so does 16, which has no box.
    EXPECT_TRUE(filter.Passes(tab, 3));
    EXPECT_TRUE(filter.Passes(tab, 16));
  }
}

TEST(SizeChoice, SelectsTheFirstLargeEnoughEntry) {
  struct Case {
    std::uint32_t stored;
    int choice;
  };
  // An exact size selects its own entry and one byte more moves on to the next: 32768 gives 0 and
  // 32769 gives 1. A size above the largest entry, such as 2097153, gives -1, so a caller must not
  // use the result as an index unchecked.
  const Case cases[] = {{100000, 2}, {32768, 0}, {0, 0}, {32769, 1}, {131072, 2},
                        {2097152, 6}, {2097153, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(SizeChoiceFor(c.stored), c.choice);
  }
  // The way back from choice to size is checked at both ends of the list, 0 and 6.
  EXPECT_EQ(SizeOfChoice(0), 32768u);
  EXPECT_EQ(SizeOfChoice(6), 2097152u);
  EXPECT_EQ(kSizeChoices[2], "128k");
}

}  // namespace
}  // namespace kestrel::logview
