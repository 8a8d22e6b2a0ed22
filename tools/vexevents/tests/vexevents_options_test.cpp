/*
 * Feeds argument lists to the vexevents option parser and compares either the resulting options or
 * the fact that an error text was given.
 */
#include <gtest/gtest.h>

#include <vector>

#include "vexevents/vexevents_options.h"

namespace kestrel::vexevents {
namespace {

TEST(VexeventsOptionsTest, ParsesTheCommandLine) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    const char* log;
    bool follow;
    bool clear;
    bool gui = false;
  };
  // The options --clear, --follow and --gui exclude one another, as the three paired rows show.
  // Without --log the log is "System". For refused rows the log and flags are placeholders that
  // are not compared.
  const Case cases[] = {
      {{}, true, "System", false, false},
      {{"--log", "Firewall", "--follow"}, true, "Firewall", true, false},
      {{"--root", "/tmp/r", "--log", "3", "--clear"}, true, "3", false, true},
      {{"--clear", "--follow"}, false, "", false, false},
      {{"--root", "/tmp/r", "--gui"}, true, "System", false, false, true},
      {{"--gui", "--follow"}, false, "", false, false},
      {{"--clear", "--gui"}, false, "", false, false},
      {{"--log"}, false, "", false, false},
      {{"--root", ""}, false, "", false, false},
      {{"-x"}, false, "", false, false},
  };
  for (const Case& c : cases) {
    // The parser expects the program name first, as main passes it. No null pointer follows the
    // last entry, so parsing must stop by the count.
    std::vector<const char*> argv{"vexevents"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
    Options options;
    std::string error;
    ASSERT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options.log, c.log);
    EXPECT_EQ(options.follow, c.follow);
    EXPECT_EQ(options.clear, c.clear);
    EXPECT_EQ(options.gui, c.gui);
  }
}

}  // namespace
}  // namespace kestrel::vexevents
