/*
 * Checks ParseCommandLine by itself, without running any command. Accepted lines are compared
 * field by field with the resulting Command, and rejected ones must return false with a reason.
 */
#include "vexreg/command_line.h"

#include <gtest/gtest.h>

namespace kestrel::vexreg {
namespace {

using std::string_literals::operator""s;

// EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value. After
// a failure the test goes on with whatever was parsed.
Command Parsed(const std::vector<std::string>& args) {
  Command c;
  std::string error;
  EXPECT_TRUE(ParseCommandLine(args, &c, &error)) << error;
  return c;
}

TEST(CommandLine, ResolvesEachCommand) {
  Command query = Parsed({"query", "HKLM\\Software\\ZVN"});
  EXPECT_EQ(query.action, Action::kQuery);
  EXPECT_EQ(query.root, reg::LocalMachine());
  EXPECT_EQ(query.sub, "Software\\ZVN");
  EXPECT_FALSE(query.value);
  EXPECT_FALSE(query.root_dir);

  Command value = Parsed({"--root", "/tmp/r", "query", "HKCR\\.html", "@"});
  EXPECT_EQ(value.root_dir, "/tmp/r");
  EXPECT_EQ(value.root, reg::ClassesRoot());
  // Set but empty, unlike the query above, where no VALUE was given and the optional is unset.
  EXPECT_EQ(value.value, "");

  Command set = Parsed({"--root=/x", "set", "HKCU\\A", "Count", "REG_DWORD", "0x10"});
  EXPECT_EQ(set.root_dir, "/x");
  EXPECT_EQ(set.action, Action::kSet);
  EXPECT_EQ(set.value, "Count");
  EXPECT_EQ(set.type, reg::kDword);
  // The s suffix keeps the zero bytes; a plain literal would be cut after "\x10". The four bytes
  // are 0x10 with the lowest byte first.
  EXPECT_EQ(set.data, "\x10\0\0\0"s);

  Command del = Parsed({"delete", "HKU\\.Default\\X"});
  EXPECT_EQ(del.action, Action::kDelete);
  EXPECT_EQ(del.root, reg::Users());
  EXPECT_FALSE(del.value);

  Command exp = Parsed({"export", "HKEY_LOCAL_MACHINE", "out.reg"});
  EXPECT_EQ(exp.action, Action::kExport);
  EXPECT_EQ(exp.sub, "");
  EXPECT_EQ(exp.file, "out.reg");

  Command imp = Parsed({"import", "in.reg"});
  EXPECT_EQ(imp.action, Action::kImport);
  EXPECT_EQ(imp.file, "in.reg");

  EXPECT_EQ(Parsed({"--help"}).action, Action::kHelp);
}

TEST(CommandLine, UsageErrors) {
  // Each line breaks one rule. 4294967296 is one more than 32 bits can hold, "0g" has a character
  // that is no hex digit, and "Software\\ZVN" doesn't begin with a root key.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--root"},
      {"--root", "", "query", "HKLM"},
      {"--root=", "query", "HKLM"},
      {"--verbose", "query", "HKLM"},
      {"frobnicate", "HKLM"},
      {"query"},
      {"query", "HKLM", "a", "b"},
      {"query", "Software\\ZVN"},
      {"set", "HKLM\\A", "v", "REG_SZ"},
      {"set", "HKLM\\A", "v", "REG_QWORD", "1"},
      {"set", "HKLM\\A", "v", "REG_DWORD", "4294967296"},
      {"set", "HKLM\\A", "v", "REG_BINARY", "0g"},
      {"export", "HKLM"},
      {"import"},
      {"import", "a", "b"},
  };
  for (const auto& args : cases) {
    Command c;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(args, &c, &error)) << testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace kestrel::vexreg
