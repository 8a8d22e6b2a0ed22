// Printing a tab to a PDF file, read back with pdftotext: the page header,
// page breaks, wrapped messages and URLs cut at the margin.
#include "viewer/tab_printer.h"

#include <QPrinter>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "viewer/log_window.h"
#include "viewer_fixture.h"

namespace kestrel::logview::test {
namespace {

// Log ids as the reporting helpers take them. The tab to print is chosen by the separate kTab
// constants, so the two sets are not interchangeable.
constexpr std::uint32_t kSystemLog = 0;
constexpr std::uint32_t kFirewallLog = 1;
constexpr std::uint32_t kWebHistoryLog = 2;

class TabPrinterTest : public ViewerTest {
 protected:
  // Prints the tab through the window to a PDF; its text, pages split at form feeds.
  std::vector<std::string> PrintedPages(int tab) {
    logs().OpenAll();
    LogWindow window(logs());
    window.tabs()->setCurrentIndex(tab);
    const auto pdf = root_.path() / "tab.pdf";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    printer.setPageSize(QPageSize(QPageSize::A4));
    // ASSERT_TRUE needs a void function and this one returns the pages, so a failure here is only
    // recorded. The callers assert on the page count before they index into the result.
    EXPECT_TRUE(window.PrintTabTo(printer));
    const auto text = root_.path() / "tab.txt";
    // The single quotes keep a path with spaces as one shell word. -layout keeps the columns of a
    // printed row together on one text line, which the checks by line rely on.
    const std::string command = "pdftotext -layout '" + pdf.string() + "' '" + text.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(text);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> pages;
    // pdftotext ends each page with a form feed, so every entry is one page. Trailing entries of
    // only spaces and newlines are dropped afterwards, so the count runs to the last page with
    // text.
    std::string page;
    while (std::getline(all, page, '\f')) pages.push_back(page);
    while (!pages.empty() && pages.back().find_first_not_of(" \n") == std::string::npos) pages.pop_back();
    return pages;
  }
};

// Numbers the words so that a test can find the first and the last one: Words(3, "word") gives
// "word0 word1 word2".
std::string Words(int count, const std::string& stem) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? " " : "") + stem + std::to_string(i);
  return text;
}

TEST_F(TabPrinterTest, ALongFirewallLogBreaksPagesAndWrapsLongMessages) {
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(ReportText(kFirewallLog, kTextMessage, 2, "short event " + std::to_string(i)));
  // 60 words come to 409 characters with their spaces, meant to be too long for one printed line.
  const std::string long_message = Words(60, "word");
  ASSERT_TRUE(ReportText(kFirewallLog, kTextMessage, 4, long_message));
  const auto pages = PrintedPages(kTabFirewall);
  ASSERT_GE(pages.size(), 2u);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(pages[i].find("Firewall Log"), std::string::npos);
    EXPECT_NE(pages[i].find("Page " + std::to_string(i + 1)), std::string::npos);
  }
  // Newest first: the long message opens page 1, over several lines.
  const std::string& first = pages[0];
  // The text between the first and the last word has to contain a newline, which shows that the
  // message was wrapped and not cut.
  const std::size_t start = first.find("word0 ");
  const std::size_t end = first.find("word59");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(first.substr(start, end - start).find('\n'), std::string::npos);
  EXPECT_LT(start, first.find("short event 149"));
  // Every event is printed exactly once, on one of the pages.
  std::string all;
  for (const std::string& page : pages) all += page;
  // The oldest, a middle and the newest of the short events. A second search from just past the
  // first hit would find a duplicate, such as a row repeated across a page break.
  for (int i : {0, 75, 149}) {
    const std::string text = "short event " + std::to_string(i) + "\n";
    const std::size_t at = all.find(text);
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_EQ(all.find(text, at + 1), std::string::npos) << i;
  }
  // The oldest events are printed last, so the last page must hold number 0 or 1. Without the
  // newline, "short event 1" would also match 10 to 19 and 100 to 149.
  EXPECT_EQ(pages.back().find("short event 1\n") != std::string::npos ||
                pages.back().find("short event 0\n") != std::string::npos,
            true);
}

TEST_F(TabPrinterTest, ALongWebHistoryUrlStaysOnOneLineCutAtTheMargin) {
  // 427 characters without a space. TAILEND is the very end, so it would show up in the text if
  // the URL were wrapped instead of cut.
  const std::string url = "http://example.com/" + std::string(400, 'a') + "/TAILEND";
  ASSERT_TRUE(ReportText(kWebHistoryLog, kUrlMessage, 4, url));
  const auto pages = PrintedPages(kTabWebHistory);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("Web History Log"), std::string::npos);
  EXPECT_NE(pages[0].find("http://example.com/aaaa"), std::string::npos);
  EXPECT_EQ(pages[0].find("TAILEND"), std::string::npos);
}

TEST_F(TabPrinterTest, TheSystemTabPrintsTypeAndSourceAndFollowsTheBoxes) {
  // The last argument is the source: 2 replaces the helper's default of 1 and is expected in print
  // as "PLX Service". Types 2 and 3 are expected as "Error" and "Warn".
  ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, 2, "an error", 2));
  ASSERT_TRUE(ReportText(kSystemLog, kTextMessage, 3, "a warning", 2));
  const auto pages = PrintedPages(kTabSystem);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("System Log"), std::string::npos);
  const std::size_t error = pages[0].find("Error");
  ASSERT_NE(error, std::string::npos);
  // Takes the rest of the line from "Error" on, so that the source and the text are found in the
  // same row and not just somewhere on the page.
  const std::string line = pages[0].substr(error, pages[0].find('\n', error) - error);
  EXPECT_NE(line.find("PLX Service"), std::string::npos) << line;
  EXPECT_NE(line.find("an error"), std::string::npos) << line;
  EXPECT_NE(pages[0].find("Warn"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::logview::test
