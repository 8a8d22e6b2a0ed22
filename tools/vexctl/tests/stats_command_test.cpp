// The lines of `vexctl stats`: each counter of the 60-byte block under its
// name, in block order.
#include "vexctl/stats_command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace kestrel::vexctl {
namespace {

TEST(StatsCommand, EveryCounterUnderItsNameInBlockOrder) {
  const char* names[] = {"TotalPackets",    "TotalBytes",     "CookiesBlocked", "ImagesBlocked",
                         "ReferBlocked",    "ImagesReceived", "CookiesPermitted", "LinksBlocked",
                         "OpenConnections", "PacketsHeld",    "ReferPermitted", "AgentBlocked",
                         "AgentPermitted",  "FromBlocked",    "FromPermitted"};
  std::uint32_t block[15];
  for (std::uint32_t i = 0; i < 15; ++i) block[i] = 1000 * i + 7;
  block[1] = 4294967295u;  // printed unsigned
  std::istringstream lines(HttpCounterLines(block));
  std::string line;
  std::size_t i = 0;
  for (; std::getline(lines, line); ++i) {
    ASSERT_LT(i, std::size(names));
    EXPECT_EQ(line, std::string(names[i]) + ": " + std::to_string(block[i]));
  }
  EXPECT_EQ(i, std::size(names));
}

}  // namespace
}  // namespace kestrel::vexctl
