/*
 * Checks the way from a help file name and topic to a started browser: the page's path, the
 * command that the registry holds for HTML files, and the start itself. The fixture points the
 * help folder at a path full of shell characters and writes registry values directly. Tests that
 * start a browser use a BrowserRecorder and compare the arguments it received; the others check
 * only statuses and paths.
 */
#include "qtbase/help_launcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "qtbase/testsupport/browser_recorder.h"
#include "registry/registry.h"
#include "testsupport/temp_root.h"

namespace kestrel::qtbase {
namespace {

class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Characters that a shell would act on, in the path that the browser gets.
    help_dir_ = root_.path() / "help dir; $(touch pwned) 'q'";
    setenv("KESTREL_HELP_DIR", help_dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KESTREL_HELP_DIR");
    // Runs while root_ still exists, since the fixture's members are destroyed only after
    // TearDown.
    reg::CloseAllHives();
  }

  std::filesystem::path AddPage(const std::string& relative) {
    const std::filesystem::path page = help_dir_ / relative;
    std::filesystem::create_directories(page.parent_path());
    std::ofstream(page) << "<html></html>";
    return page;
  }

  // Writes the key's unnamed default value, creating the key if needed. For texts, callers pass
  // sizeof of a char array, so the stored size includes the terminating zero.
  static void SetClassValue(const char* sub, std::uint32_t type, const void* data, std::uint32_t size) {
    reg::Key key = nullptr;
    ASSERT_EQ(reg::CreateKey(reg::ClassesRoot(), sub, "", reg::kAllAccess, &key), err::kSuccess);
    ASSERT_EQ(reg::SetValue(key, nullptr, type, data, size), err::kSuccess);
    reg::CloseKey(key);
  }

  test::TempRoot root_;
  std::filesystem::path help_dir_;
};

TEST_F(HelpTest, PagesOfHelpFiles) {
  std::filesystem::path page;
  // No page has been written here, so the path is worked out without looking at the disk. What
  // follows ">" leaves no trace in it.
  ASSERT_EQ(HelpTopicPage("plx.hlp>REF", 1000, &page), err::kSuccess);
  EXPECT_EQ(page, help_dir_ / "plx" / "1000.html");
  ASSERT_EQ(HelpTopicPage("plx.hlp", 120010, &page), err::kSuccess);
  EXPECT_EQ(page, help_dir_ / "plx" / "120010.html");
  ASSERT_EQ(HelpContentsPage("plx.hlp", &page), err::kSuccess);
  EXPECT_EQ(page, help_dir_ / "plx" / "index.html");

  for (const char* bad : {"", ".hlp", "plx", "plx.txt>REF", "../plx.hlp", "a/b.hlp", "a\\b.hlp", ".x.hlp", ">plx.hlp"}) {
    // A marker value shows that a refused name leaves the output untouched.
    page = "unchanged";
    EXPECT_EQ(HelpTopicPage(bad, 1, &page), err::kInvalidName) << bad;
    EXPECT_EQ(page, "unchanged") << bad;
  }
}

TEST_F(HelpTest, HtmlAssociationOfTheRegistry) {
  std::string command;
  ASSERT_EQ(HtmlOpenCommand(&command), err::kSuccess);
  EXPECT_EQ(command, "xdg-open \"%1\"");

  const char other_type[] = "webpage";
  // The lookup takes two steps: ".html" names a type, and that type's key holds the command. Here
  // the first step leads to "webpage", which has no command yet.
  SetClassValue(".html", reg::kSz, other_type, sizeof other_type);
  EXPECT_EQ(HtmlOpenCommand(&command), err::kFileNotFound);  // no such type's command
  const char other_command[] = "viewer %1";
  SetClassValue("webpage\\shell\\open\\command", reg::kSz, other_command, sizeof other_command);
  ASSERT_EQ(HtmlOpenCommand(&command), err::kSuccess);
  EXPECT_EQ(command, "viewer %1");

  const std::uint32_t number = 1;
  // A number where the command text belongs is reported as a bad type, not as a missing value.
  SetClassValue("webpage\\shell\\open\\command", reg::kDword, &number, sizeof number);
  EXPECT_EQ(HtmlOpenCommand(&command), err::kBadFileType);
  // The command of "webpage" is still there, but without the ".html" key nothing leads to it.
  ASSERT_EQ(reg::DeleteTree(reg::ClassesRoot(), ".html"), err::kSuccess);
  EXPECT_EQ(HtmlOpenCommand(&command), err::kFileNotFound);
  EXPECT_EQ(OpenInBrowser("/p.html"), err::kFileNotFound);
}

TEST_F(HelpTest, OpensTopicPagesWithAnArgumentVector) {
  test::BrowserRecorder browser(root_.path() / "browser", "--new-window \"%1\"");
  ASSERT_TRUE(browser.ok());
  const std::filesystem::path topic = AddPage("plx/1000.html");
  const std::filesystem::path contents = AddPage("plx/index.html");

  // Refused before anything starts: a missing page, a bad help file name.
  EXPECT_EQ(OpenHelpTopic("plx.hlp>REF", 1001), err::kFileNotFound);
  EXPECT_EQ(OpenHelpTopic("../plx.hlp", 1000), err::kInvalidName);

  ASSERT_EQ(OpenHelpTopic("plx.hlp>REF", 1000), err::kSuccess);
  const auto first = browser.WaitForCall();
  ASSERT_TRUE(first);
  // The quotes of the command are gone and the path, with its blanks and quotes, arrives as one
  // argument.
  EXPECT_EQ(*first, (std::vector<std::string>{"--new-window", topic.string()}));

  ASSERT_EQ(OpenHelpContents("plx.hlp"), err::kSuccess);
  const auto second = browser.WaitForCall();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (std::vector<std::string>{"--new-window", contents.string()}));

  // Two starts in all, so neither refused request reached the browser.
  EXPECT_EQ(browser.Calls().size(), 2u);
}

TEST_F(HelpTest, ProgramThatCannotStart) {
  const char command[] = "/nonexistent/browser \"%1\"";
  SetClassValue("htmlfile\\shell\\open\\command", reg::kSz, command, sizeof command);
  AddPage("plx/1000.html");
  // The page exists, so this status comes from the program that could not be started and not from
  // the page check.
  EXPECT_EQ(OpenHelpTopic("plx.hlp", 1000), err::kFileNotFound);
  // The quote before %1 is never closed, so the command cannot be split into arguments.
  const char unterminated[] = "browser \"%1";
  SetClassValue("htmlfile\\shell\\open\\command", reg::kSz, unterminated, sizeof unterminated);
  EXPECT_EQ(OpenHelpTopic("plx.hlp", 1000), err::kBadFormat);
}

}  // namespace
}  // namespace kestrel::qtbase
