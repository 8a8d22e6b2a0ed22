/*
 * Checks the mapping between control ids and object names, and the lookup of a control's help
 * topic in a table.
 */
#include "qtbase/help_ids.h"

#include <gtest/gtest.h>

namespace kestrel::qtbase {
namespace {

TEST(HelpIds, ControlNamesAndTopics) {
  EXPECT_EQ(ControlName(1002), "ctl1002");
  // 4000000000 does not fit a signed 32-bit number, so the round trip needs unsigned handling.
  EXPECT_EQ(ControlIdOf(ControlName(4000000000u)), 4000000000u);

  const struct {
    const char* name;
    std::optional<std::uint32_t> id;
  } names[] = {
      {"ctl1002", 1002}, {"ctl9", 9}, {"ctl0", 0}, {"ctl", std::nullopt}, {"ctl01", std::nullopt},
      {"ctl12a", std::nullopt}, {"ctl-1", std::nullopt}, {"Ctl5", std::nullopt}, {"button", std::nullopt},
      {"ctl99999999999", std::nullopt},
  };
  for (const auto& n : names) EXPECT_EQ(ControlIdOf(n.name), n.id) << n.name;

  const HelpId table[] = {{9, 1000}, {1002, 120010}};
  EXPECT_EQ(HelpTopicFor(table, 9), 1000u);
  EXPECT_EQ(HelpTopicFor(table, 1002), 120010u);
  // 1000 is a topic in this table, not a control id.
  EXPECT_EQ(HelpTopicFor(table, 1000), std::nullopt);
  EXPECT_EQ(HelpTopicFor({}, 9), std::nullopt);
}

}  // namespace
}  // namespace kestrel::qtbase
