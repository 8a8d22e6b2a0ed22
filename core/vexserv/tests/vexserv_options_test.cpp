/*
 * Runs ParseOptions over a table of command lines and compares the root and the foreground flag of
 * the accepted ones; a refused one must give a reason.
 */
#include <gtest/gtest.h>

#include <vector>

#include "vexserv/vexserv_options.h"

namespace kestrel::vexserv {
namespace {

TEST(VexservOptionsTest, ParsesTheCommandLine) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    const char* root;
    bool foreground;
  };
  const Case cases[] = {
      {{}, true, "", false},
      {{"--root", "/tmp/r", "--foreground"}, true, "/tmp/r", true},
      {{"--foreground"}, true, "", true},
      {{"--root"}, false, "", false},
      {{"--root", ""}, false, "", false},
      {{"--log", "x"}, false, "", false},
  };
  for (const Case& c : cases) {
    // The parser starts at index 1, so a program name goes in front and the cases list only what
    // follows it.
    std::vector<const char*> argv{"vexserv"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
    Options options;
    std::string error;
    ASSERT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      // A refused line may leave the options half filled, so they are not compared.
      continue;
    }
    EXPECT_EQ(options.root, c.root);
    EXPECT_EQ(options.foreground, c.foreground);
  }
}

}  // namespace
}  // namespace kestrel::vexserv
