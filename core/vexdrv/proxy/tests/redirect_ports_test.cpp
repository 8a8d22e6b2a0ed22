/*
 * Checks how value names in the port list turn into port numbers, and which ports RedirectPorts
 * makes of the whole list.
 */
#include "vexdrv/proxy/redirect_ports.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "registry/registry.h"
#include "settings/settings.h"
#include "testsupport/temp_root.h"

namespace kestrel::vexdrv::proxy {
namespace {

using coredriver::kDefaultHttpPorts;
using coredriver::PortOfValueName;

// A character that is not a digit counts as 0 but keeps its decimal place: "80a" is 800, while
// "a80" is 80. Numbers above 65535 give 0, meaning no port.
TEST(PortOfValueName, ReadsDigitsFromTheEndAsTheFilterDoes) {
  struct Case {
    const char* name;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"80", 80}, {"8080", 8080}, {"80a", 800}, {"a80", 80}, {"x", 0},
      {"", 0},    {"65535", 65535}, {"65536", 0}, {"0080", 80}, {"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PortOfValueName(c.name), c.port) << c.name;
}

TEST(RedirectPorts, AreThePortListOrTheDefaultsWithoutOne) {
  kestrel::test::TempRoot root;
  const std::vector<std::uint16_t> defaults(std::begin(kDefaultHttpPorts), std::end(kDefaultHttpPorts));
  EXPECT_EQ(RedirectPorts(), defaults) << "no list";
  ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, kPortListKey, "none", 1));
  EXPECT_EQ(RedirectPorts(), defaults) << "a list without a port";
  for (const char* name : {"8081", "3128", "80a", "0003128"})
    ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, kPortListKey, name, 1));
  // The result is sorted and free of repeats: "3128" and "0003128" are one port, and "none" adds
  // nothing.
  EXPECT_EQ(RedirectPorts(), (std::vector<std::uint16_t>{800, 3128, 8081}));
  // Closed while the temporary root still exists.
  reg::CloseAllHives();
}

}  // namespace
}  // namespace kestrel::vexdrv::proxy
