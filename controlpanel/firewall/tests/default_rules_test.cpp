/*
 * Checks that creating the default firewall rules writes the expected registry tree, and that
 * control requests arrive with the right codes. The first test runs with no daemon and compares
 * the saved rules, services and hosts. The second starts a FakeDaemon, whose handler records
 * requests for the test to take out and inspect after a call. The last gives the rule set too
 * small an arena and expects nothing to be written. The driver channel is closed before and after
 * each test, so no connection carries over.
 */
#include "firewall/default_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_name.h"
#include "device/device_router.h"
#include "device/device_server.h"
#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "firewall/builtin_tables.h"
#include "firewall/firewall_control.h"
#include "firewall/rule_tree.h"
#include "firewall/tests/rule_tree_fixture.h"
#include "settings/settings.h"

namespace kestrel::firewall {
namespace {

// One request as the handler received it; output_size is the room the caller offered, not the
// bytes returned.
struct Seen {
  std::uint32_t code;
  std::uint32_t input_length;
  std::uint32_t output_size;
};

// Stands in for the firewall and the packet filter: records the requests;
// reload succeeds unless told to fail.
class FakeDaemon {
 public:
  // Both device types share one handler, so seen_ keeps the requests to either in a single order
  // of arrival.
  FakeDaemon() {
    for (std::uint16_t type : {driver::kDeviceFirewall, driver::kDevicePacketFilter}) {
      router_.Register(type, [this](std::uint32_t code, const void*, std::uint32_t input_length, void* output,
                                    std::uint32_t output_size, std::uint32_t* returned) {
        // Guards seen_ and fail_, which the test body also reaches through TakeSeen and Fail.
        std::lock_guard lock(lock_);
        seen_.push_back({code, input_length, output_size});
        if (output_size >= 4) {
          std::memset(output, 0, 4);
          *returned = 4;
        }
        // A refusal comes after the recording, so a failed request still shows up in seen_.
        return !fail_;
      });
    }
  }
  bool Start() { return server_.Start(device::DeviceSocketPath(driver::kDeviceName)) == err::kSuccess; }
  std::vector<Seen> TakeSeen() {
    std::lock_guard lock(lock_);
    // Empties the record as well, so the next check sees just the requests made since.
    return std::exchange(seen_, {});
  }
  void Fail() {
    std::lock_guard lock(lock_);
    fail_ = true;
  }

 private:
  std::mutex lock_;
  std::vector<Seen> seen_;
  bool fail_ = false;
  // Must stay above server_: members are built in this order and destroyed in reverse, so the
  // router, the lock and the record outlive the server that uses them.
  device::DeviceRouter router_;
  device::DeviceServer server_{router_};
};

class DefaultRulesTest : public test::RuleTreeTest {
 protected:
  void SetUp() override { driver::DriverClose(); }
  void TearDown() override {
    driver::DriverClose();
    test::RuleTreeTest::TearDown();
  }
  static bool IcmpFilterEnabled() {
    // The fallback of 0 makes a missing setting read as off.
    return settings::SettingsReadBool(settings::ScopeMachine, "FirewallState", "IcmpFilterEnabled", 0) == 1;
  }
};

TEST_F(DefaultRulesTest, TheTwelveRulesAndTheirSharedObjectsAreSaved) {
  struct Expected {
    const char* name;
    std::uint32_t direction, protocol;
    const char* local_service;
    const char* remote_service;
    const char* local_ip;
    const char* remote_ip;
    std::uint32_t logging, action;
  };
  // Protocols are IP protocol numbers: 1 ICMP, 6 TCP, 17 UDP. The inbound rows have direction 2
  // and the outbound ones 1. The two blocking rows at the end differ from the rest by logging 3
  // and action 1. A nullptr means the value must be absent from the key, not empty.
  const Expected rows[] = {
      {"Default Inbound ICMP", 2, 1, nullptr, nullptr, nullptr, nullptr, 0, 2},
      {"Default Outbound ICMP", 1, 1, nullptr, nullptr, nullptr, nullptr, 0, 2},
      {"Default Inbound DNS", 2, 17, nullptr, "Services\\domain", nullptr, nullptr, 0, 2},
      {"Default Outbound DNS", 1, 17, nullptr, "Services\\domain", nullptr, nullptr, 0, 2},
      {"Default Inbound Bootp", 2, 17, "Services\\bootpc", "Services\\bootp", nullptr, nullptr, 0, 2},
      {"Default Outbound Bootp", 1, 17, "Services\\bootpc", "Services\\bootp", nullptr, nullptr, 0, 2},
      {"Default Inbound NetBIOS", 2, 17, "Services\\List 0", nullptr, nullptr, nullptr, 0, 2},
      {"Default Outbound NetBIOS", 1, 17, nullptr, "Services\\List 1", nullptr, nullptr, 0, 2},
      {"Default Inbound Loopback", 2, 0, nullptr, nullptr, "IPHosts\\localhost", nullptr, 0, 2},
      {"Default Outbound Loopback", 1, 0, nullptr, nullptr, nullptr, "IPHosts\\localhost", 0, 2},
      {"Default Block Back Orifice 2000", 2, 0, "Services\\List 2", nullptr, nullptr, nullptr, 3, 1},
      {"Default Block NetBus", 2, 6, "Services\\List 3", nullptr, nullptr, nullptr, 3, 1},
  };
  ASSERT_EQ(std::size(DefaultRuleTable), std::size(rows));

  FirewallRuleSet set;
  ASSERT_TRUE(CreateDefaultRules(set));
  EXPECT_TRUE(IcmpFilterEnabled()) << "written even without the daemon";
  ASSERT_EQ(Subkeys("IPFilterRules").size(), 12u);
  // A null column becomes nullopt, so the comparison fails if the value exists at all, even as
  // empty text.
  auto optional_text = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
  for (std::size_t n = 0; n < std::size(rows); ++n) {
    const Expected& row = rows[n];
    const std::string key = "IPFilterRules\\Rule" + std::to_string(n);
    EXPECT_EQ(StoredText(key, "RuleDescription"), row.name);
    EXPECT_EQ(StoredNumber(key, "RuleNumber"), n);
    EXPECT_EQ(StoredNumber(key, "RuleInUse"), 1u);
    EXPECT_EQ(StoredNumber(key, "RuleAction"), row.action) << row.name;
    EXPECT_EQ(StoredNumber(key, "RuleProtocol"), row.protocol) << row.name;
    EXPECT_EQ(StoredNumber(key, "RuleDirection"), row.direction) << row.name;
    EXPECT_EQ(StoredNumber(key, "RuleLogging"), row.logging) << row.name;
    EXPECT_EQ(StoredNumber(key, "RuleLoggingThreshold"), 1u);
    EXPECT_EQ(StoredText(key, "RuleLocalServiceObject"), optional_text(row.local_service)) << row.name;
    EXPECT_EQ(StoredText(key, "RuleRemoteServiceObject"), optional_text(row.remote_service)) << row.name;
    EXPECT_EQ(StoredText(key, "RuleLocalIPObject"), optional_text(row.local_ip)) << row.name;
    EXPECT_EQ(StoredText(key, "RuleRemoteIPObject"), optional_text(row.remote_ip)) << row.name;
    EXPECT_FALSE(Raw(key, "RuleApplicationObject").has_value());
    EXPECT_FALSE(Raw(key, "RuleActivationTimesObject").has_value());
  }
  // Both DNS rules name the one domain service and both Bootp rules the same pair, yet the two
  // NetBIOS rules get a list each, although their ports are equal. The expected order ignores
  // case, with domain before List 0.
  EXPECT_EQ(Subkeys("Services"), (std::vector<std::string>{"bootp", "bootpc", "domain", "List 0", "List 1",
                                                           "List 2", "List 3"}));
  EXPECT_EQ(Subkeys("IPHosts"), std::vector<std::string>{"localhost"});
  EXPECT_EQ(StoredText("IPHosts\\localhost", "IPHostname"), "localhost");
  EXPECT_EQ(StoredNumber("IPHosts\\localhost", "IPAddress"), 0x0100007Fu);
  const std::pair<const char*, std::vector<std::uint32_t>> ports[] = {
      {"Services\\domain", {53}},          {"Services\\bootpc", {68}},
      {"Services\\bootp", {67}},           {"Services\\List 0", {137, 138}},
      {"Services\\List 1", {137, 138}},    {"Services\\List 2", {54320, 54321, 31337}},
      {"Services\\List 3", {20034, 12345, 12346}},
  };
  for (const auto& [service, list] : ports) {
    // The count rules out extra values. The names run from ServiceList1, and the ports keep their
    // given order instead of being sorted, as 20034 before 12345 shows.
    ASSERT_EQ(ValueNamesOf(service).size(), list.size()) << service;
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(StoredNumber(service, ("ServiceList" + std::to_string(i + 1)).c_str()), list[i]) << service;
    }
  }
  EXPECT_EQ(Subkeys(""), (std::vector<std::string>{"IPFilterRules", "IPHosts", "Services"}));
}

TEST_F(DefaultRulesTest, ControlCodesReachTheDaemonAndFailuresAreReported) {
  EXPECT_FALSE(ReloadFirewallRules()) << "no daemon";

  FakeDaemon daemon;
  ASSERT_TRUE(daemon.Start());
  FirewallRuleSet set;
  ASSERT_TRUE(CreateDefaultRules(set));
  // Creating the defaults sends one request, for the ICMP filter; the reload is a separate call.
  std::vector<Seen> seen = daemon.TakeSeen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, driver::kCodePacketIcmpFilterOn);
  EXPECT_EQ(seen[0].input_length, 0u);
  EXPECT_EQ(seen[0].output_size, 4u);

  EXPECT_TRUE(ReloadFirewallRules());
  seen = daemon.TakeSeen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, driver::kCodeFirewallReload);
  EXPECT_EQ(seen[0].input_length, 0u);
  EXPECT_EQ(seen[0].output_size, 4u);

  daemon.Fail();
  EXPECT_FALSE(ReloadFirewallRules());
  // CreateDefaultRules has already written the setting, so it is removed first; otherwise the last
  // check would pass without a new write.
  settings::SettingsDeleteValue(settings::ScopeMachine, "FirewallState", "IcmpFilterEnabled");
  EnableIcmpFiltering();  // the device refuses; the setting is written all the same
  EXPECT_TRUE(IcmpFilterEnabled());
}

TEST_F(DefaultRulesTest, AnArenaTooSmallForTheRowsSavesNothing) {
  FirewallRuleSet set(1024);
  EXPECT_FALSE(CreateDefaultRules(set));
  // Failure must leave even the root key missing, not a partial set of rules.
  EXPECT_FALSE(KeyExists(""));
}

}  // namespace
}  // namespace kestrel::firewall
