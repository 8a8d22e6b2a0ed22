#include "vexdrv/vexdrv_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrel::vexdrv {
namespace {

TEST(ParseOptions, AcceptsRootModulesAndForegroundRefusesTheRest) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    const char* root;
    bool foreground;
    const char* modules = "";
  };
  const Case cases[] = {
      {{"vexdrv"}, true, "", false},
      {{"vexdrv", "--foreground"}, true, "", true},
      {{"vexdrv", "--root", "/tmp/r", "--foreground"}, true, "/tmp/r", true},
      {{"vexdrv", "--foreground", "--root", "rel/dir"}, true, "rel/dir", true},
      {{"vexdrv", "--modules", "/opt/m", "--root", "/tmp/r"}, true, "/tmp/r", false, "/opt/m"},
      {{"vexdrv", "--modules"}, false, "", false},
      {{"vexdrv", "--modules", ""}, false, "", false},
      {{"vexdrv", "--root"}, false, "", false},
      {{"vexdrv", "--root", ""}, false, "", false},
      {{"vexdrv", "--daemon"}, false, "", false},
      {{"vexdrv", "status"}, false, "", false},
  };
  for (const auto& c : cases) {
    Options options;
    std::string error;
    const bool ok = ParseOptions(static_cast<int>(c.args.size()), c.args.data(), &options, &error);
    const std::string shown = c.args.size() > 1 ? c.args[1] : "(none)";
    EXPECT_EQ(ok, c.ok) << shown;
    EXPECT_EQ(error.empty(), c.ok) << shown;
    if (!ok) continue;
    EXPECT_EQ(options.root, c.root) << shown;
    EXPECT_EQ(options.foreground, c.foreground) << shown;
    EXPECT_EQ(options.modules, c.modules) << shown;
  }
}

}  // namespace
}  // namespace kestrel::vexdrv
