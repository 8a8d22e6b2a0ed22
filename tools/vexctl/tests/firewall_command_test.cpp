// The rule test's arguments as vexctl reads them.
#include "vexctl/firewall_command.h"

#include <gtest/gtest.h>

namespace kestrel::vexctl {
namespace {

// Builds each std::string from a C string. An argument made at run time, like the long program
// name below, needs a plain initializer instead.
std::vector<std::string> Args(std::initializer_list<const char*> words) { return {words.begin(), words.end()}; }

TEST(FirewallCommandTest, TestArgumentsMakeTheRecord) {
  std::string reason;
  // Parsing starts at index 1, so the "x" in front must be ignored.
  const auto r = ParseFirewallTest(Args({"x", "tcp", "out", "10.0.0.2:40000", "93.184.216.34:443", "/usr/bin/curl"}),
                                   1, &reason);
  ASSERT_TRUE(r) << reason;
  EXPECT_EQ(r->size, 284u);
  EXPECT_EQ(r->protocol, 6u);
  EXPECT_EQ(r->direction, 1u);
  EXPECT_EQ(r->local_address, 0x0200000Au) << "transmission order from the lowest byte";
  EXPECT_EQ(r->local_port, 40000u);
  EXPECT_EQ(r->remote_address, 0x22D8B85Du);
  EXPECT_EQ(r->remote_port, 443u);
  EXPECT_STREQ(r->path, "/usr/bin/curl");

  // Four arguments are the minimum. Each "*" must give 0, and the missing program an empty path.
  const auto any = ParseFirewallTest(Args({"icmp", "in", "*:8", "*:*"}), 0, &reason);
  ASSERT_TRUE(any) << reason;
  EXPECT_EQ(any->protocol, 1u);
  EXPECT_EQ(any->direction, 2u);
  EXPECT_EQ(any->local_address, 0u);
  EXPECT_EQ(any->local_port, 8u);
  EXPECT_EQ(any->remote_port, 0u);
  EXPECT_STREQ(any->path, "");
}

// The parser stops at the first problem, in the order count, PROTO, DIR, local end, remote end,
// PROGRAM, so each case keeps everything before its bad argument valid. Port 65536 is one above
// the limit, "1.2.3" lacks a fourth part, and "host" fails because names are not looked up.
TEST(FirewallCommandTest, BadTestArgumentsAreRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    const char* reason_part;
  } cases[] = {
      {Args({"tcp", "out", "1.2.3.4:1"}), "needs"},
      {Args({"tcp", "out", "1.2.3.4:1", "1.2.3.4:2", "/bin/a", "extra"}), "needs"},
      {Args({"gre", "out", "1.2.3.4:1", "1.2.3.4:2"}), "PROTO"},
      {Args({"udp", "both", "1.2.3.4:1", "1.2.3.4:2"}), "DIR"},
      {Args({"udp", "in", "1.2.3.4", "1.2.3.4:2"}), "LADDR"},
      {Args({"udp", "in", "1.2.3.4:65536", "1.2.3.4:2"}), "LADDR"},
      {Args({"udp", "in", "1.2.3:1", "1.2.3.4:2"}), "LADDR"},
      {Args({"udp", "in", "1.2.3.4:1", "host:2"}), "RADDR"},
      {Args({"udp", "in", "1.2.3.4:1", "1.2.3.4:x"}), "RADDR"},
      {{"udp", "in", "1.2.3.4:1", "1.2.3.4:2", std::string(256, 'p')}, "PROGRAM"},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_FALSE(ParseFirewallTest(c.args, 0, &reason)) << c.reason_part;
    EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
  }
}

}  // namespace
}  // namespace kestrel::vexctl
