// The module files together: ipgate.so with the default rules and
// wiresift.so on a simulated adapter, as vexdrv loads them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "firewall/default_rules.h"
#include "ndis/sim_adapter.h"
#include "registry/registry.h"
#include "settings/settings.h"
#include "testsupport/temp_root.h"
#include "vexdrv/testing/core_harness.h"
#include "wiresift/tests/wiresift_fixture.h"

namespace kestrel::wiresift::test {
namespace {

// Scans the whole event list from the start on each call, so polling it is fine and a match counts
// wherever it stands in the list.
bool Reported(const CoreHarness& harness, std::uint32_t message) {
  for (const auto& e : harness.Events())
    if (e.head.message_id == message) return true;
  return false;
}

TEST(RealGateTest, DefaultRulesDropAnIncomingSynToPort12345) {
  kestrel::test::TempRoot root;
  {
    // The harness lives in the inner block, so it is destroyed before the hives are closed and the
    // temporary root goes.
    CoreHarness harness;
    ASSERT_TRUE(settings::SettingsWriteBool(settings::ScopeMachine, "FirewallState", "FilterEnabled", true));
    ASSERT_TRUE(
        settings::SettingsWriteBool(settings::ScopeMachine, "FirewallState", "FilterLearningModeEnabled", false));
    firewall::FirewallRuleSet rules;
    ASSERT_TRUE(firewall::CreateDefaultRules(rules));
    ndis::sim::SimAdapter adapter("eth0", {});
    ndis::sim::SimProtocol ip("TCPIP");
    ASSERT_EQ(ip.Bind("eth0"), ndis::kStatusSuccess);
    // The engine goes in first because the packet filter binds its exports by name.
    ASSERT_EQ(harness.LoadModule(KESTREL_MODULE_DIR, "ipgate"), err::kSuccess);
    ASSERT_EQ(harness.LoadModule(KESTREL_MODULE_DIR, "wiresift"), err::kSuccess);
    // Interception is set up on another thread, so the frames must wait for event 1201. The poll
    // gives up after 1000 rounds of 5 ms, about five seconds.
    for (int i = 0; i < 1000 && !Reported(harness, 1201); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(Reported(harness, 1201));
    EXPECT_EQ(adapter.Bindings(), 2u);

    adapter.IndicateReceive(SynFrame(12345), 1500);
    adapter.IndicateReceive(SynAckFrame(12345), 1500);
    // Both frames go to port 12345 and differ only in the ACK flag, so one delivery shows that the
    // flags decided, not the port alone.
    ASSERT_EQ(ip.Received().size(), 1u);
    EXPECT_EQ(ip.Received()[0], SynAckFrame(12345));

    harness.UnloadModules();
    EXPECT_EQ(adapter.Bindings(), 1u);
    adapter.IndicateReceive(SynFrame(12345), 1500);
    // The SYN that was dropped before now arrives, taking the count from 1 to 2.
    EXPECT_EQ(ip.Received().size(), 2u);
  }
  reg::CloseAllHives();
}

}  // namespace
}  // namespace kestrel::wiresift::test
