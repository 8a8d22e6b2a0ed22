/*
 * Passes hand-made argument lists to ParseOptions and checks both outcomes: true with the options
 * filled and the error text empty, or false with an error text. No daemon is started. Each table
 * row gets new Options, so what a row doesn't set shows the default. The first argument is the
 * program name, as in main, and parsing starts after it.
 */
#include "vexdrv/vexdrv_options.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kestrel::vexdrv {
namespace {

TEST(ParseOptions, AcceptsRootModulesAndForegroundRefusesTheRest) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    const char* root;
    bool foreground;
    // Last and with a default, so that rows without a module folder can leave it out.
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
    // The error text is empty exactly when parsing succeeds, so callers can rely on a message for
    // a refusal. The options are compared only after success. A relative root such as rel/dir is
    // kept as written.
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
    // The row without a value checks the defaults. Turning the proxy off clears only the flag:
    // address and port keep their default values.
    if (c.value) args.insert(args.end(), {"--proxy", c.value});
    Options options;
    std::string error;
    const std::string shown = c.value ? c.value : "(none)";
    ASSERT_TRUE(ParseOptions(static_cast<int>(args.size()), args.data(), &options, &error)) << shown;
    EXPECT_EQ(options.proxy, c.proxy) << shown;
    EXPECT_EQ(options.proxy_address, c.address) << shown;
    EXPECT_EQ(options.proxy_port, c.port) << shown;
  }
  // The port must be present, from 1 to 65535 and free of trailing characters, so 0, 65536 and 80x
  // fail. The address must be numeric, which rules out localhost. Brackets are required for IPv6
  // and refused for IPv4.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:80x", "localhost:80", ":80", "",
                          "::1:80", "[::1]", "[::1]:0", "[]:80", "[127.0.0.1]:80", "[::g]:80"}) {
    const char* args[] = {"vexdrv", "--proxy", bad};
    Options options;
    std::string error;
    EXPECT_FALSE(ParseOptions(3, args, &options, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  const char* missing[] = {"vexdrv", "--proxy"};
  Options options;
  std::string error;
  // The count of 2 ends the list at --proxy, so the parser must notice that no value follows
  // instead of reading on.
  EXPECT_FALSE(ParseOptions(2, missing, &options, &error));
}

TEST(ParseOptions, ABracketedIpv6AddressReplacesTheIpv4One) {
  // The last row gives --proxy twice. The later one wins completely: the IPv4 address also clears
  // the IPv6 address set before it, and the port becomes 81.
  struct Case {
    std::vector<const char*> args;
    const char* address6;  // null: IPv4
    std::uint16_t port;
  };
  const Case cases[] = {
      {{"vexdrv", "--proxy", "[::1]:3128"}, "::1", 3128},
      {{"vexdrv", "--proxy", "[fe80::1:2]:80"}, "fe80::1:2", 80},
      {{"vexdrv", "--proxy", "[::1]:3128", "--proxy", "127.0.0.1:81"}, nullptr, 81},
  };
  for (const auto& c : cases) {
    Options options;
    std::string error;
    ASSERT_TRUE(ParseOptions(static_cast<int>(c.args.size()), c.args.data(), &options, &error)) << c.args[2];
    EXPECT_EQ(options.proxy_port, c.port) << c.args[2];
    // An assertion that ends the test, because the address is dereferenced below and must be
    // there.
    ASSERT_EQ(options.proxy_address6.has_value(), c.address6 != nullptr) << c.args[2];
    if (!c.address6) continue;
    in6_addr expected{};
    ASSERT_EQ(inet_pton(AF_INET6, c.address6, &expected), 1);
    // Compares all 16 bytes in network order, so the way the address was spelled doesn't matter.
    EXPECT_EQ(std::memcmp(&*options.proxy_address6, &expected, sizeof expected), 0) << c.args[2];
  }
}

TEST(ParseOptions, TransparentModeNeedsTheProxy) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    bool transparent;
  };
  // The two refused rows hold the same options in opposite order. The conflict can therefore be
  // judged only once both have been read, not while --transparent is being parsed.
  const Case cases[] = {
      {{"vexdrv"}, true, false},
      {{"vexdrv", "--transparent"}, true, true},
      {{"vexdrv", "--transparent", "--proxy", "127.0.0.1:3128"}, true, true},
      {{"vexdrv", "--transparent", "--proxy", "off"}, false, false},
      {{"vexdrv", "--proxy", "off", "--transparent"}, false, false},
  };
  for (const auto& c : cases) {
    Options options;
    std::string error;
    EXPECT_EQ(ParseOptions(static_cast<int>(c.args.size()), c.args.data(), &options, &error), c.ok) << c.args.back();
    EXPECT_EQ(error.empty(), c.ok) << c.args.back();
    if (!c.ok) continue;
    EXPECT_EQ(options.transparent, c.transparent) << c.args.back();
  }
}

TEST(ParseOptions, PacketFilterIsOffUnlessAsked) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    bool packet_filter;
  };
  // Unlike transparent mode, the packet filter is accepted with the proxy off. It is a plain
  // switch, so the form with =on is refused as a whole.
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
    // Checked for the refused row too: the failed argument must not have switched the filter on.
    EXPECT_EQ(options.packet_filter, c.packet_filter) << c.args.back();
  }
}

}  // namespace
}  // namespace kestrel::vexdrv
