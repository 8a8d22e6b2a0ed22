// Rule evaluation over trees as the registry holds them: the twelve default
// rules, and hand-made trees with every kind of object.
#include <gtest/gtest.h>

#include <vector>

#include "firewall/default_rules.h"
#include "firewall/rule_tree.h"
#include "ipgate/rule_eval.h"
#include "rule_tree_writer.h"
#include "testsupport/temp_root.h"

namespace kestrel::ipgate {
namespace {

using test::Record;
using test::RuleSpec;
using namespace firewall;

// Protocols are the IP protocol numbers; the directions are the values a connection record
// carries.
constexpr std::uint32_t kTcp = 6, kUdp = 17, kIcmp = 1, kOut = 1, kIn = 2;
constexpr std::uint64_t kHour = 3600 * kTicksPerSecond;

// Wednesday noon, some time in 2026.
Moment Noon() { return Moment{134'000'000'000'000'000ull, 3, 12 * kHour}; }

// Reads the tree back from the settings, so a test must write every rule and object before calling
// this.
std::shared_ptr<const CompiledRuleSet> LoadCompiled() {
  FirewallRuleSet set;
  LoadRuleSet(set);
  return CompileRuleSet(set);
}

// Goes the whole way from raw record to decision. A record that gives no probe counts as undecided
// and yields the default Decision.
Decision Decide(const CompiledRuleSet& set, const fwfilter::ConnectionRecord& record, const Moment& now = Noon(),
                MatchObserver* observer = nullptr) {
  const auto probe = MakeProbe(record);
  return probe ? Evaluate(set, *probe, now, observer) : Decision{};
}

struct Case {
  const char* what;
  fwfilter::ConnectionRecord record;
  std::uint16_t action;  // 0: no rule decides
  // The rule's number in the tree, counted from 0 with disabled rules included; -1 when no rule
  // decides.
  std::int32_t position;
};

// Uses EXPECT, so a failing row does not hide the rows after it; the row's text names it in the
// output.
void ExpectCases(const CompiledRuleSet& set, const std::vector<Case>& cases, const Moment& now = Noon()) {
  for (const Case& c : cases) {
    const Decision d = Decide(set, c.record, now);
    EXPECT_EQ(d.action, c.action) << c.what;
    EXPECT_EQ(d.position, c.position) << c.what;
  }
}

// gtest builds a new fixture for each test. Members are constructed in the order declared and
// destroyed in reverse, so root_ is there before tree_ and goes after it; keep that order.
class RuleEvalTest : public ::testing::Test {
 protected:
  kestrel::test::TempRoot root_;
  test::TreeWriter tree_;
};

TEST_F(RuleEvalTest, DefaultRulesDecideAsTheirTableSays) {
  FirewallRuleSet defaults;
  // The set filled here is not the one evaluated: LoadCompiled reads the rules again from the
  // settings, so the test covers storing and loading as well.
  ASSERT_TRUE(CreateDefaultRules(defaults));
  const auto set = LoadCompiled();
  ASSERT_EQ(set->total, 12);
  // For ICMP the port's place holds the message type, 8 being an echo request. It stands on the
  // local side of an inbound record and on the remote side of an outbound one. The loopback row
  // uses local port 12345, which rule 11 blocks, to show that rule 8 is met first.
  ExpectCases(*set, {
      {"echo request in", Record(kIcmp, kIn, "10.0.0.2:8", "10.0.0.9"), kActionPermit, 0},
      {"ping out", Record(kIcmp, kOut, "10.0.0.2", "10.0.0.9:8"), kActionPermit, 1},
      {"dns answer in", Record(kUdp, kIn, "10.0.0.2:40000", "10.0.0.1:53"), kActionPermit, 2},
      {"dns query out", Record(kUdp, kOut, "10.0.0.2:40000", "10.0.0.1:53"), kActionPermit, 3},
      {"dhcp in", Record(kUdp, kIn, "10.0.0.2:68", "10.0.0.1:67"), kActionPermit, 4},
      {"dhcp out", Record(kUdp, kOut, "10.0.0.2:68", "10.0.0.1:67"), kActionPermit, 5},
      {"bootpc from another port", Record(kUdp, kIn, "10.0.0.2:68", "10.0.0.1:99"), 0, -1},
      {"netbios in", Record(kUdp, kIn, "10.0.0.2:138", "10.0.0.7:138"), kActionPermit, 6},
      {"netbios out", Record(kUdp, kOut, "10.0.0.2:5000", "10.0.0.7:137"), kActionPermit, 7},
      {"loopback in comes before NetBus", Record(kTcp, kIn, "127.0.0.1:12345", "127.0.0.1:40000"),
       kActionPermit, 8},
      {"loopback out", Record(kTcp, kOut, "127.0.0.1:40000", "127.0.0.1:80"), kActionPermit, 9},
      {"back orifice over udp", Record(kUdp, kIn, "10.0.0.2:31337", "10.0.0.9:1024"), kActionBlock, 10},
      {"back orifice over tcp", Record(kTcp, kIn, "10.0.0.2:54320", "10.0.0.9:1024"), kActionBlock, 10},
      {"netbus", Record(kTcp, kIn, "10.0.0.2:12345", "10.0.0.9:1024"), kActionBlock, 11},
      {"netbus is tcp only", Record(kUdp, kIn, "10.0.0.2:12345", "10.0.0.9:1024"), 0, -1},
      {"web server in", Record(kTcp, kIn, "10.0.0.2:80", "10.0.0.9:1024"), 0, -1},
      {"dns over tcp out", Record(kTcp, kOut, "10.0.0.2:40000", "10.0.0.1:53"), 0, -1},
      {"web out", Record(kTcp, kOut, "10.0.0.2:40000", "93.184.216.34:443", "/usr/bin/curl"), 0, -1},
  });
}

// Each rule holds one kind of address object, so the position in a case tells which kind matched.
// Fields a rule leaves out keep RuleSpec's defaults, which here must let outbound TCP fit and
// permit it.
TEST_F(RuleEvalTest, AddressObjectsOfEveryKind) {
  tree_.Host("IPHosts\\one", {"192.168.1.10"});
  tree_.Host("IPHosts\\list", {"10.1.1.1", "10.1.1.3"});
  // Twelve addresses, .0.250 to .0.255 and .1.0 to .1.5. The tree holds them in network byte
  // order, where a little-endian machine reads the ends as 0xFA0010AC and 0x050110AC, the first
  // above the last. Only a comparison in host order finds what lies between.
  tree_.Range("IPRanges\\range", "172.16.0.250", "172.16.1.5");
  tree_.Network("IPNetworks\\net", "10.20.0.0", "255.255.0.0");
  tree_.Network("IPNetworks\\odd mask", "0.0.0.7", "0.0.0.255");  // any address ending in .7
  tree_.Rule(0, {.name = "one", .remote_ip = "IPHosts\\one"});
  tree_.Rule(1, {.name = "list", .remote_ip = "IPHosts\\list"});
  tree_.Rule(2, {.name = "range", .remote_ip = "IPRanges\\range"});
  tree_.Rule(3, {.name = "net", .remote_ip = "IPNetworks\\net"});
  tree_.Rule(4, {.name = "odd", .remote_ip = "IPNetworks\\odd mask"});
  tree_.Rule(5, {.name = "local", .action = kActionBlock, .local_ip = "IPHosts\\one"});
  const auto set = LoadCompiled();
  const auto out = [](const char* remote) { return Record(kTcp, kOut, "192.168.1.2:4000", remote); };
  ExpectCases(*set, {
      {"single host", out("192.168.1.10:80"), kActionPermit, 0},
      {"list first", out("10.1.1.1:80"), kActionPermit, 1},
      {"list second", out("10.1.1.3:80"), kActionPermit, 1},
      {"between list entries", out("10.1.1.2:80"), 0, -1},
      {"range across an octet, low end", out("172.16.0.250:80"), kActionPermit, 2},
      {"range across an octet, high end", out("172.16.1.5:80"), kActionPermit, 2},
      {"past the range", out("172.16.1.6:80"), 0, -1},
      {"below the range", out("172.16.0.249:80"), 0, -1},
      {"in the network", out("10.20.255.1:80"), kActionPermit, 3},
      {"next network", out("10.21.0.1:80"), 0, -1},
      {"non-contiguous mask", out("8.8.8.7:80"), kActionPermit, 4},
      {"local side", Record(kTcp, kOut, "192.168.1.10:4000", "8.8.8.8:80"), kActionBlock, 5},
      {"unknown remote address fits no address rule", out("*:80"), 0, -1},
  });
}

TEST_F(RuleEvalTest, GroupsExpandNestedAndCyclicMembers) {
  tree_.Host("IPHosts\\a", {"10.0.0.1"});
  tree_.Host("IPHosts\\b", {"10.0.0.2"});
  tree_.Range("IPRanges\\c", "10.0.1.0", "10.0.1.255");
  // Expanding outer leads to inner and back to outer, so the expansion must notice groups it has
  // already entered or it would not end.
  tree_.Group("IPGroups\\inner", {"IPHosts\\b", "IPGroups\\outer"});  // names its parent: a cycle
  tree_.Group("IPGroups\\outer", {"IPHosts\\a", "IPGroups\\inner", "IPRanges\\c"});
  tree_.Group("IPGroups\\empty", {});
  // Stands first and blocks. If a group without members were taken as no condition, every case
  // below would end here at position 0.
  tree_.Rule(0, {.name = "empty group fits nothing", .action = kActionBlock, .remote_ip = "IPGroups\\empty"});
  tree_.Rule(1, {.name = "group", .remote_ip = "IPGroups\\outer"});
  const auto set = LoadCompiled();
  const auto out = [](const char* remote) { return Record(kTcp, kOut, "192.168.1.2:4000", remote); };
  ExpectCases(*set, {
      {"direct member", out("10.0.0.1:80"), kActionPermit, 1},
      {"member of the nested group", out("10.0.0.2:80"), kActionPermit, 1},
      {"range member", out("10.0.1.77:80"), kActionPermit, 1},
      {"outsider", out("10.0.0.3:80"), 0, -1},
  });
}

TEST_F(RuleEvalTest, ServicesProtocolsDirectionsAndPrograms) {
  tree_.Ports("Services\\web", {80, 443});
  tree_.PortRange("Services\\high", 6000, 6010);
  // Used with ICMP by rule 2, where the listed number is a message type and not a port.
  tree_.Ports("Services\\echo", {8});
  tree_.Application("Applications\\curl", {"/usr/bin/curl", "/usr/local/bin/curl"});
  tree_.Rule(0, {.name = "curl web", .remote_service = "Services\\web", .application = "Applications\\curl"});
  // Ports 6000 to 6010 on the local side, both ends included. Its UDP case also fits rule 3, and
  // the lower number decides.
  tree_.Rule(1, {.name = "x11 in", .protocol = kProtocolTcpOrUdp, .direction = kDirectionInbound,
                 .local_service = "Services\\high"});
  // Comes before the general ICMP block, so type 8 outbound stops at 2, while type 0 passes this
  // rule and stops at 4.
  tree_.Rule(2, {.name = "no echo out", .action = kActionBlock, .protocol = kProtocolIcmp,
                 .remote_service = "Services\\echo"});
  // Either direction means inbound or outbound: a UDP record with direction 3 must still fit
  // nothing.
  tree_.Rule(3, {.name = "any udp", .protocol = kProtocolUdp, .direction = kDirectionEither});
  tree_.Rule(4, {.name = "block other icmp", .action = kActionBlock, .protocol = kProtocolIcmp,
                 .direction = kDirectionEither});
  const auto set = LoadCompiled();
  // A rule with an application needs one of its paths letter for letter, so "N/A", an empty path
  // and a different case all miss. Protocol 47 fits none of the rules, though none of them names
  // an address.
  ExpectCases(*set, {
      {"curl to 443", Record(kTcp, kOut, "10.0.0.2:4000", "1.2.3.4:443", "/usr/bin/curl"), kActionPermit, 0},
      {"second path", Record(kTcp, kOut, "10.0.0.2:4000", "1.2.3.4:80", "/usr/local/bin/curl"), kActionPermit,
       0},
      {"another program", Record(kTcp, kOut, "10.0.0.2:4000", "1.2.3.4:443", "/usr/bin/wget"), 0, -1},
      {"path case differs", Record(kTcp, kOut, "10.0.0.2:4000", "1.2.3.4:443", "/usr/bin/CURL"), 0, -1},
      {"no program", Record(kTcp, kOut, "10.0.0.2:4000", "1.2.3.4:443", "N/A"), 0, -1},
      {"unknown program", Record(kTcp, kOut, "10.0.0.2:4000", "1.2.3.4:443", ""), 0, -1},
      {"curl to another port", Record(kTcp, kOut, "10.0.0.2:4000", "1.2.3.4:8080", "/usr/bin/curl"), 0, -1},
      {"range start over udp", Record(kUdp, kIn, "10.0.0.2:6000", "1.2.3.4:999"), kActionPermit, 1},
      {"range end over tcp", Record(kTcp, kIn, "10.0.0.2:6010", "1.2.3.4:999"), kActionPermit, 1},
      {"range is inbound only", Record(kTcp, kOut, "10.0.0.2:6005", "1.2.3.4:999"), 0, -1},
      {"ping out blocked", Record(kIcmp, kOut, "10.0.0.2", "1.2.3.4:8"), kActionBlock, 2},
      {"echo reply out: next icmp rule", Record(kIcmp, kOut, "10.0.0.2", "1.2.3.4:0"), kActionBlock, 4},
      {"udp either way", Record(kUdp, kOut, "10.0.0.2:5000", "1.2.3.4:5000"), kActionPermit, 3},
      {"unknown protocol", Record(47, kOut, "10.0.0.2", "1.2.3.4"), 0, -1},
      {"unknown direction", Record(kUdp, 3, "10.0.0.2:1", "1.2.3.4:1"), 0, -1},
  });
}

// Keeps the matched rules in the order the walk reports them. The values are indexes into the
// compiled set's names, not the positions a Decision gives.
class Recorder final : public MatchObserver {
 public:
  void Matched(std::uint32_t rule_index) override { seen.push_back(rule_index); }
  std::vector<std::uint32_t> seen;
};

TEST_F(RuleEvalTest, IgnoreGoesOnAndDisabledRulesKeepTheirPlace) {
  // Would block everything if it were in use. It is skipped but still takes number 0, which is why
  // the permit below is reported at position 3 and not 2.
  tree_.Rule(0, {.name = "disabled block", .action = kActionBlock, .in_use = 0});
  tree_.Rule(1, {.name = "ignore", .action = kActionIgnore});
  // Does not fit the outbound record, so the observer must not hear of it.
  tree_.Rule(2, {.name = "wrong direction", .action = kActionBlock, .direction = kDirectionInbound});
  tree_.Rule(3, {.name = "permit", .action = kActionPermit});
  // Fits as well, but the walk ends at the first permit or block, so it must not be reported
  // either.
  tree_.Rule(4, {.name = "never reached", .action = kActionBlock});
  const auto set = LoadCompiled();
  Recorder seen;
  const Decision d = Decide(*set, Record(kTcp, kOut, "10.0.0.2:4000", "1.2.3.4:80"), Noon(), &seen);
  EXPECT_EQ(d.action, kActionPermit);
  EXPECT_EQ(d.position, 3);
  // Two reports: the ignore rule, which matches without deciding, and the permit that ends the
  // walk.
  ASSERT_EQ(seen.seen.size(), 2u);
  EXPECT_EQ(set->names[seen.seen[0]], "ignore");
  EXPECT_EQ(set->names[seen.seen[1]], "permit");
}

// Rules are looked up by port, program and network; the walk must still
// meet them in rule order, whatever list holds them.
TEST_F(RuleEvalTest, RuleOrderHoldsAcrossLookupPaths) {
  // The port is listed twice on purpose: the rule must still be reported once for a connection to
  // port 80.
  tree_.Ports("Services\\web twice", {80, 80});
  tree_.Ports("Services\\local web", {8080});
  tree_.Range("IPRanges\\lab", "10.9.0.0", "10.9.255.255");
  tree_.Network("IPNetworks\\wide", "10.0.0.0", "255.0.0.0");
  tree_.Application("Applications\\curl", {"/usr/bin/curl"});
  // Has no condition to look it up by, so it must turn up for every connection, and before any
  // rule found through port, program or network.
  tree_.Rule(0, {.name = "watch all", .action = kActionIgnore});
  tree_.Rule(1, {.name = "lab", .action = kActionBlock, .remote_ip = "IPRanges\\lab"});
  tree_.Rule(2, {.name = "web", .remote_service = "Services\\web twice"});
  tree_.Rule(3, {.name = "local web", .action = kActionBlock, .local_service = "Services\\local web"});
  tree_.Rule(4, {.name = "curl", .application = "Applications\\curl"});
  tree_.Rule(5, {.name = "wide", .action = kActionBlock, .remote_ip = "IPNetworks\\wide"});
  const auto set = LoadCompiled();
  struct Order {
    const char* what;
    fwfilter::ConnectionRecord record;
    // Names expected from the observer, in order: the ignore rule first, then the deciding one if
    // there is one.
    std::vector<std::string> matched;
  } cases[] = {
      {"lab web by curl", Record(kTcp, kOut, "10.0.0.2:8080", "10.9.1.1:80", "/usr/bin/curl"), {"watch all", "lab"}},
      {"web by curl", Record(kTcp, kOut, "10.0.0.2:8080", "10.8.1.1:80", "/usr/bin/curl"), {"watch all", "web"}},
      {"local web by curl", Record(kTcp, kOut, "10.0.0.2:8080", "10.8.1.1:81", "/usr/bin/curl"),
       {"watch all", "local web"}},
      {"curl elsewhere", Record(kTcp, kOut, "10.0.0.2:4000", "10.8.1.1:81", "/usr/bin/curl"), {"watch all", "curl"}},
      {"wide network", Record(kTcp, kOut, "10.0.0.2:4000", "10.8.1.1:81", "/bin/nc"), {"watch all", "wide"}},
      {"nothing decides", Record(kTcp, kOut, "10.0.0.2:4000", "11.0.0.1:81", "/bin/nc"), {"watch all"}},
  };
  for (const Order& c : cases) {
    Recorder seen;
    // The decision itself is dropped; the last name in the trace already shows which rule ended
    // the walk.
    Decide(*set, c.record, Noon(), &seen);
    std::vector<std::string> names;
    for (std::uint32_t index : seen.seen) names.push_back(set->names[index]);
    EXPECT_EQ(names, c.matched) << c.what;
  }
}

TEST_F(RuleEvalTest, ActivationTimes) {
  const Moment now = Noon();
  // Every rule made here blocks and has no condition but its times, so the first one active at the
  // given moment decides and its position identifies it. Rules 0 to 6 must all be off at noon for
  // 7 to be reached.
  const auto timed = [&](const char* name, auto fill) {
    RuleSpec s{.name = name, .action = kActionBlock, .timed = true};
    s.times.times_set = 1;
    fill(s.times);
    return s;
  };
  const std::uint64_t day = now.weekday;
  // One tick in the future is enough to keep the rule off.
  tree_.Rule(0, timed("not yet active", [&](ActivationTimes& t) { t.activation = now.filetime + 1; }));
  // Expiration is exclusive: at the very instant it names, the rule is already off.
  tree_.Rule(1, timed("expired this instant", [&](ActivationTimes& t) { t.expiration = now.filetime; }));
  // Begin and end are equal but not zero, an empty window. Both zero would mean the opposite, the
  // whole day; the other six days keep that here.
  tree_.Rule(2, timed("never today", [&](ActivationTimes& t) { t.begin[day] = t.end[day] = kTicksPerSecond; }));
  tree_.Rule(3, timed("mornings", [&](ActivationTimes& t) {
    t.begin[day] = 6 * kHour;
    // The end is 11:59:59, which covers that whole second, so the rule goes off exactly at noon.
    t.end[day] = 11 * kHour + 59 * 60 * kTicksPerSecond + 59 * kTicksPerSecond;
  }));
  // Begin lies after end, so the window wraps: on from 22:00 to midnight and from midnight to
  // 06:00, both read from the same day's entry.
  tree_.Rule(4, timed("nights, across midnight", [&](ActivationTimes& t) {
    t.begin[day] = 22 * kHour;
    t.end[day] = 6 * kHour;
  }));
  // The reverse of a one-day rule: today gets the empty window, the other days get zeros and so
  // run all day.
  tree_.Rule(5, timed("other days only", [&](ActivationTimes& t) {
    for (int d = 0; d < 7; ++d) t.begin[d] = t.end[d] = d == static_cast<int>(day) ? kTicksPerSecond : 0;
  }));
  tree_.Rule(6, timed("midday window, expiring later", [&](ActivationTimes& t) {
    t.expiration = now.filetime + 1;
    t.activation = now.filetime;
    t.begin[day] = 12 * kHour;
    t.end[day] = 12 * kHour;  // equal and non-zero: never
  }));
  // Noon is exactly its beginning, so the begin time is inclusive.
  tree_.Rule(7, timed("lunch", [&](ActivationTimes& t) {
    t.begin[day] = 12 * kHour;
    t.end[day] = 13 * kHour;
  }));
  const auto set = LoadCompiled();
  const auto record = Record(kTcp, kOut, "10.0.0.2:4000", "1.2.3.4:80");
  EXPECT_EQ(Decide(*set, record, now).position, 7);

  // The copies below change the time of day or the weekday alone. The filetime stays, so rules 0
  // and 1 remain off throughout.
  Moment morning = now;
  // Adds up to 12 * kHour - 1, the last tick before noon.
  morning.since_midnight = 11 * kHour + 59 * 60 * kTicksPerSecond + 59 * kTicksPerSecond + kTicksPerSecond - 1;
  EXPECT_EQ(Decide(*set, record, morning).position, 3) << "the end's whole second is on";
  Moment late = now;
  late.since_midnight = 23 * kHour;
  EXPECT_EQ(Decide(*set, record, late).position, 4);
  // 01:00 on the same weekday: the part of the night window after midnight.
  Moment early = now;
  early.since_midnight = 1 * kHour;
  EXPECT_EQ(Decide(*set, record, early).position, 4);
  // Rule 2 has zeros for this day and so is on, ahead of rules 3 to 7.
  Moment other_day = now;
  other_day.weekday = (now.weekday + 1) % 7;
  EXPECT_EQ(Decide(*set, record, other_day).position, 2) << "a day without a window is all day";
}

}  // namespace
}  // namespace kestrel::ipgate
