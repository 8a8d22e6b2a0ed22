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

TEST(ParseOptions, ProxyIsOnLoopbackUnlessMovedOrTurnedOff) {
  struct Case {
    const char* value;  // null: no --proxy at all
    bool proxy;
    std::uint32_t address;  // network order in memory
    std::uint16_t port;
  };
  const Case cases[] = {
      {nullptr, true, 0x0100007F, 8712},
      {"off", false, 0x0100007F, 8712},
      {"127.0.0.2:3000", true, 0x0200007F, 3000},
      {"0.0.0.0:65535", true, 0, 65535},
  };
  for (const auto& c : cases) {
    std::vector<const char*> args = {"vexdrv"};
    if (c.value) args.insert(args.end(), {"--proxy", c.value});
    Options options;
    std::string error;
    const std::string shown = c.value ? c.value : "(none)";
    ASSERT_TRUE(ParseOptions(static_cast<int>(args.size()), args.data(), &options, &error)) << shown;
    EXPECT_EQ(options.proxy, c.proxy) << shown;
    EXPECT_EQ(options.proxy_address, c.address) << shown;
    EXPECT_EQ(options.proxy_port, c.port) << shown;
  }
  for (const char* bad : {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:80x", "localhost:80", ":80", ""}) {
    const char* args[] = {"vexdrv", "--proxy", bad};
    Options options;
    std::string error;
    EXPECT_FALSE(ParseOptions(3, args, &options, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  const char* missing[] = {"vexdrv", "--proxy"};
  Options options;
  std::string error;
  EXPECT_FALSE(ParseOptions(2, missing, &options, &error));
}

TEST(ParseOptions, PacketFilterIsOffUnlessAsked) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    bool packet_filter;
  };
  const Case cases[] = {
      {{"vexdrv"}, true, false},
      {{"vexdrv", "--packet-filter"}, true, true},
      {{"vexdrv", "--proxy", "off", "--packet-filter", "--foreground"}, true, true},
      {{"vexdrv", "--packet-filter=on"}, false, false},
  };
  for (const auto& c : cases) {
    Options options;
    std::string error;
    EXPECT_EQ(ParseOptions(static_cast<int>(c.args.size()), c.args.data(), &options, &error), c.ok) << c.args.back();
    EXPECT_EQ(options.packet_filter, c.packet_filter) << c.args.back();
  }
}

}  // namespace
}  // namespace kestrel::vexdrv
