// Saving a tab to a text file and copying rows, over a real log.
#include "viewer/log_lines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "viewer/log_tabs.h"
#include "viewer_fixture.h"

namespace kestrel::logview::test {
namespace {

using LogLinesTest = ViewerTest;

constexpr std::uint32_t kSystemLog = 0;
constexpr std::uint32_t kFirewallLog = 1;

// Reads in binary mode so that the line ends are compared byte for byte, with no translation of
// \r\n.
std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(LogLinesTest, SavingTheSystemTabWithOnlyErrorsWritesTheHeaderAndErrorLines) {
  const std::uint32_t types[] = {2, 3, 4, 5};
  for (int i = 0; i < 12; ++i) {
    // Types repeat every four events, so events 0, 4 and 8 are the errors (type 2). The second
    // line in each message shows that saving keeps the whole message and not just its first line.
    ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, types[i % 4], "event " + std::to_string(i) + "\r\nsecond line", 2));
  }
  logs().OpenAll();
  EventFileHandle* handle = logs().Handle(kSystemLog);
  const TypeFilter only_errors{.error = true, .warning = false, .information = false, .alert = false};
  const auto file = root_.path() / "System.txt";
  ASSERT_TRUE(SaveTabFile(file, kTabSystem, calls(), handle, only_errors));

  // The date and time are the event library's; the rest is the line's own.
  std::string expected = "System Event Log\r\n";
  // The file lists the newest first, hence 8, 4, 0. Events are numbered from 1 in the log, so
  // event i is read back as i + 1: event 8 has number 9.
  for (int i : {8, 4, 0}) {
    const auto event = ReadEvent(calls(), handle, static_cast<std::uint32_t>(i + 1));
    ASSERT_TRUE(event);
    expected += "Error " + event->date + " " + event->time + " PLX Service event " + std::to_string(i) +
                "\r\nsecond line\r\n";
  }
  EXPECT_EQ(FileText(file), expected);
}

TEST_F(LogLinesTest, OtherTabsSaveDateTimeAndMessage) {
  // No text is passed here; the words expected in the file come from the message that belongs to
  // the id 1144.
  ASSERT_TRUE(ReportText(kFirewallLog, 1144, 4, ""));
  logs().OpenAll();
  const auto file = root_.path() / "Firewall.txt";
  ASSERT_TRUE(SaveTabFile(file, kTabFirewall, calls(), logs().Handle(kFirewallLog), {}));
  const auto event = ReadEvent(calls(), logs().Handle(kFirewallLog), 1);
  ASSERT_TRUE(event);
  // No type name stands before the date, unlike on the System tab, although the event was reported
  // with type 4.
  EXPECT_EQ(FileText(file), "Firewall Event Log\r\n" + event->date + " " + event->time + " Брандмауэр не включен\r\n");
}

TEST_F(LogLinesTest, AFileThatCannotBeCreatedIsNotWritten) {
  logs().OpenAll();
  // The parent folder doesn't exist and saving is not expected to make it, so the file can't be
  // opened and the result is false.
  EXPECT_FALSE(SaveTabFile(root_.path() / "no such folder" / "x.txt", kTabSystem, calls(),
                           logs().Handle(kSystemLog), {}));
}

TEST_F(LogLinesTest, CopyingThreeFirewallRowsGivesThreeLinesStartingWithTheType) {
  ASSERT_TRUE(ReportText(kFirewallLog, 1302, 2, "blocked one", 1));
  // Type 16 has no name in copied text. Its line below therefore starts with the space that would
  // have followed the name.
  ASSERT_TRUE(ReportText(kFirewallLog, 1302, 16, "removed two", 2));
  ASSERT_TRUE(ReportText(kFirewallLog, 1302, 5, "alert three", 1));
  logs().OpenAll();
  EventFileHandle* handle = logs().Handle(kFirewallLog);
  // The rows were listed by a refresh, which brought the copy up to date.
  EventStatistics stats{};
  ASSERT_EQ(calls().get_statistics(handle, &stats), err::kSuccess);
  // The numbers run from newest to oldest as the list shows them, and the copied lines keep that
  // order. Number 77 is passed over without leaving an empty line, so four numbers give three
  // lines.
  const std::uint32_t selected[] = {3, 2, 1, 77};  // 77 is not in the log
  const std::string text = CopyEvents(calls(), handle, selected);

  std::vector<std::string> lines;
  // Collects only pieces that are closed by \r\n. Text after the last line end would not be
  // counted here, which is why the end of the text is checked separately below.
  for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 3u) << text;
  const auto event = ReadEvent(calls(), handle, 2);
  ASSERT_TRUE(event);
  EXPECT_EQ(lines[0].rfind("Alert ", 0), 0u);
  EXPECT_TRUE(lines[0].ends_with(" IP Filter alert three")) << lines[0];
  // The source name differs from the one in the first line because this event was reported with 2
  // as its last argument, not 1.
  EXPECT_EQ(lines[1], " " + event->date + " " + event->time + " NDIS Filter removed two");
  EXPECT_EQ(lines[2].rfind("Error ", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

}  // namespace
}  // namespace kestrel::logview::test
