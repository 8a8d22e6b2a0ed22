// ipgate.so on an in-process core: its control codes, its exports by name,
// the decisions it logs, and its questions through the alert broker to a
// listener of the test.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "coredriver/alert_record.h"
#include "driverchannel/control_codes.h"
#include "firewall/default_rules.h"
#include "firewall/firewall_filter.h"
#include "registry/registry.h"
#include "rule_tree_writer.h"
#include "settings/settings.h"
#include "testsupport/temp_root.h"
#include "vexdrv/testing/core_harness.h"

namespace kestrel::ipgate {
namespace {

using namespace fwfilter;
using test::Record;
using vexdrv::RecordedAlert;
using vexdrv::test::CoreHarness;
using vexdrv::test::DecodedEvent;

// The same numbers MakeProbe switches on in a record's protocol and direction.
constexpr std::uint32_t kTcp = 6, kUdp = 17, kIcmp = 1, kOut = 1, kIn = 2;
// A named object, because the filter functions take the tag by pointer.
constexpr std::uint32_t kTag = kCallerTag;

// Host-order number of a dotted address, as the packet filter passes it.
std::uint32_t Host(const std::string& dotted) {
  const std::uint32_t t = test::Tx(dotted);
  return (t & 0xFF) << 24 | ((t >> 8) & 0xFF) << 16 | ((t >> 16) & 0xFF) << 8 | t >> 24;
}

// One argument of an event, as text.
std::vector<std::string> Arguments(const DecodedEvent& e) {
  // Walks the packed arguments: a type byte, then a value whose length depends on the type. A zero
  // type byte or the end of the data stops the walk.
  std::vector<std::string> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(e.arguments.data());
  const auto* end = p + e.arguments.size();
  // Reads n bytes, 2 or 4 here, and moves on. The copy avoids unaligned reads, and v starts at
  // zero so that a 2-byte value has no stray upper half.
  const auto word = [&](std::size_t n) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, n);
    p += n;
    return v;
  };
  while (p < end && *p != 0) {
    const std::uint8_t type = *p++;
    switch (type) {
      case 1: {
        // Addresses are stored first octet lowest, so the low byte is printed first.
        const std::uint32_t a = word(4);
        out.push_back(std::to_string(a & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) + "." +
                      std::to_string((a >> 16) & 0xFF) + "." + std::to_string(a >> 24));
        break;
      }
      case 3: {
        const std::string text(reinterpret_cast<const char*>(p));
        // The extra 1 steps over the terminator to the next type byte.
        p += text.size() + 1;
        out.push_back(text);
        break;
      }
      case 4: case 6: out.push_back(std::to_string(word(4))); break;
      case 13: out.push_back(std::to_string(word(2))); break;
      // The length of an unknown type is unknown too, so nothing after it could be read correctly.
      default: ADD_FAILURE() << "unexpected argument type " << int(type); return out;
    }
  }
  return out;
}

// Collects the verdicts one waiter is told, in order, so a test can see a missing or a repeated
// call.
struct Told {
  std::vector<std::uint32_t> verdicts;
};
// The context is the test's Told object, which has to stay alive until its question is settled.
void Tell(void* context, std::uint32_t verdict) { static_cast<Told*>(context)->verdicts.push_back(verdict); }

// Runs the module inside a fresh core for each test. A test first writes rules and switches, then
// calls Load, then drives the module through control codes or its exports and checks the events,
// alerts and counters the harness recorded.
class IpgateModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<CoreHarness>();
  }
  // The core goes first, so whatever the module does while stopping still finds the registry hives
  // open.
  void TearDown() override {
    harness_.reset();
    reg::CloseAllHives();
  }

  // Writes the settings only. A loaded module takes them up at a reload or a session-start notice,
  // so tests call this before Load or follow it with one of those.
  void SetSwitches(bool enabled, bool learning) {
    settings::SettingsWriteBool(settings::ScopeMachine, "FirewallState", "FilterEnabled", enabled);
    settings::SettingsWriteBool(settings::ScopeMachine, "FirewallState", "FilterLearningModeEnabled", learning);
  }
  void DefaultRules() {
    firewall::FirewallRuleSet set;
    ASSERT_TRUE(firewall::CreateDefaultRules(set));
  }
  // Gets a module handle from the core as well, which Export needs for dlsym. The test that
  // unloads the module by hand gives this handle back first.
  void Load() {
    ASSERT_EQ(harness_->LoadModule(KESTREL_MODULE_DIR, "ipgate"), err::kSuccess);
    module_ = harness_->core().ObtainModule("IPGATE");
    ASSERT_NE(module_, nullptr);
  }
  template <typename Fn>
  Fn Export(const char* name) {
    void* symbol = dlsym(module_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
  }
  // Takes two steps, as the packet filter does: the export is a getter, and calling it yields the
  // filter function.
  FilterFunction Filter(const char* getter) { return Export<GetFilterFn>(getter)(); }

  std::vector<std::uint8_t> Bytes(const ConnectionRecord& r) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&r);
    return {p, p + sizeof(r)};
  }
  // Sends the record as raw bytes and expects exactly 12 bytes back. The answer starts zeroed, so
  // a short reply gives zeros instead of leftover memory.
  RuleTestAnswer RuleTest(const ConnectionRecord& r) {
    const auto answer = harness_->Control(driver::kCodeFirewallRuleTest, Bytes(r), 12);
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.returned, 12u);
    RuleTestAnswer out{};
    if (answer.output.size() >= sizeof(out)) std::memcpy(&out, answer.output.data(), sizeof(out));
    return out;
  }
  // 48 bytes are 12 words: three protocols, two directions each, with an allowed and a rejected
  // count for each pair.
  std::vector<std::uint32_t> Counters() {
    const auto answer = harness_->Control(driver::kCodeFirewallCounters, {}, 48);
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.returned, 48u);
    std::vector<std::uint32_t> words(12);
    std::memcpy(words.data(), answer.output.data(), 48);
    return words;
  }
  std::vector<DecodedEvent> EventsWith(std::uint32_t message_id) {
    std::vector<DecodedEvent> out;
    for (const auto& e : harness_->Events())
      if (e.head.message_id == message_id) out.push_back(e);
    return out;
  }
  std::vector<RecordedAlert> AlertsWith(std::uint32_t code) {
    std::vector<RecordedAlert> out;
    for (const auto& a : harness_->Alerts())
      if (a.alert_code == code) out.push_back(a);
    return out;
  }

  // A listener of the alert broker, as the alert threads are one.
  std::vector<std::uint8_t> Fetch() {
    auto& broker = harness_->core().alerts();
    std::uint32_t registration = 0, returned = 0;
    // Registers at the first fetch only; later fetches in the same test reuse the registration.
    if (!listening_) {
      EXPECT_TRUE(broker.Control(kListener, driver::kCodeRegisterAlertListener, nullptr, 0, &registration,
                                 sizeof(registration), &returned));
      listening_ = true;
    }
    std::vector<std::uint8_t> record(coredriver::kAlertRecordLimit);
    EXPECT_TRUE(broker.Control(kListener, driver::kCodeFetchAlert, nullptr, 0, record.data(),
                               static_cast<std::uint32_t>(record.size()), &returned));
    // Cut to what the broker returned, so an empty vector means that no alert was waiting.
    record.resize(returned);
    return record;
  }
  // Returns the fetched record with only the answer word at offset 24 filled in, so the broker can
  // match the rest to the alert it handed out. The record is taken by value, and the caller's copy
  // stays unanswered.
  bool GiveBack(std::vector<std::uint8_t> record, std::uint32_t answer) {
    std::memcpy(record.data() + 24, &answer, sizeof(answer));
    std::uint32_t returned = 0;
    return harness_->core().alerts().Control(kListener, driver::kCodeReturnAlert, record.data(),
                                             static_cast<std::uint32_t>(record.size()), nullptr, 0, &returned);
  }

  // The number itself is arbitrary, but registering, fetching and returning must all use the same
  // one.
  static constexpr device::ClientId kListener = 77;
  // Declared before harness_, so it is destroyed after it.
  kestrel::test::TempRoot root_;
  std::unique_ptr<CoreHarness> harness_;
  void* module_ = nullptr;
  bool listening_ = false;
};

// Reads a 4-byte word at a byte offset; the caller makes sure the offset lies within the bytes.
std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t w = 0;
  std::memcpy(&w, bytes.data() + offset, 4);
  return w;
}

// Follows the switches through start, reload and session start, using the exports and the logged
// events as evidence.
TEST_F(IpgateModuleTest, StartReportsItsStateAndReloadRereadsIt) {
  DefaultRules();
  SetSwitches(true, true);
  Load();
  EXPECT_EQ(Export<IsVexUpFn>(kIsVexUpName)(), 1u);
  EXPECT_EQ(Export<IsFirewallEnabledFn>(kIsFirewallEnabledName)(), 1u);
  const auto enabled = EventsWith(1101);
  ASSERT_EQ(enabled.size(), 1u);
  EXPECT_EQ(Arguments(enabled[0]), std::vector<std::string>{"12"});
  EXPECT_EQ(enabled[0].head.log_id, 1);
  EXPECT_EQ(enabled[0].head.source_id, 1);
  EXPECT_EQ(EventsWith(1145).size(), 1u);

  // Both switches change in the settings, but the module is expected to notice only through the
  // reload that follows.
  SetSwitches(false, false);
  const auto reload = harness_->Control(driver::kCodeFirewallReload, {}, 4);
  EXPECT_TRUE(reload.success);
  EXPECT_EQ(Export<IsFirewallEnabledFn>(kIsFirewallEnabledName)(), 0u);
  EXPECT_EQ(EventsWith(1144).size(), 1u);
  // Off: the packet filter's functions pass everything.
  EXPECT_EQ(Filter(kGetTcpFilterName)(kIn, 12345, Host("10.0.0.2"), 1024, Host("10.0.0.9"), &kTag), kFilterPass);

  SetSwitches(true, false);
  EXPECT_TRUE(harness_->Control(driver::kCodeSessionStartNotice).success);
  EXPECT_EQ(EventsWith(1146).size(), 1u) << "the session-start notice rereads the switches";
  // A code the module does not handle has to fail rather than succeed silently.
  EXPECT_FALSE(harness_->Control(0x85022FFF).success);
}

// Checks the dry run of the rules: a permit, a block and the implicit block, each with the
// position of the rule behind it.
TEST_F(IpgateModuleTest, RuleTestAnswersVerdictAndPosition) {
  DefaultRules();
  SetSwitches(true, true);
  Load();
  struct Case {
    const char* what;
    ConnectionRecord record;
    std::uint32_t verdict, position;
  } cases[] = {
      {"dns out", Record(kUdp, kOut, "10.0.0.2:4000", "10.0.0.1:53"), kRuleTestPermitted, 3},
      {"netbus in", Record(kTcp, kIn, "10.0.0.2:12345", "10.0.0.9:1024"), kRuleTestBlocked, 11},
      {"nothing fits", Record(kTcp, kOut, "10.0.0.2:4000", "10.0.0.9:443", "/usr/bin/curl"), kRuleTestBlocked,
       kRuleTestImplicit},
  };
  // The last case fits no default rule, and although learning is on it must come back as an
  // implicit block instead of a question.
  for (const Case& c : cases) {
    const RuleTestAnswer a = RuleTest(c.record);
    EXPECT_EQ(a.verdict, c.verdict) << c.what;
    EXPECT_EQ(a.position, c.position) << c.what;
  }
  // The test neither counts nor logs, nor asks.
  for (std::uint32_t w : Counters()) EXPECT_EQ(w, 0u);
  EXPECT_TRUE(EventsWith(1127).empty() && EventsWith(1126).empty());
  EXPECT_TRUE(harness_->Alerts().empty());

  ConnectionRecord bad = cases[0].record;
  // The size field no longer matches the record, although the buffer itself has its full length.
  bad.size = 280;
  EXPECT_FALSE(harness_->Control(driver::kCodeFirewallRuleTest, Bytes(bad), 12).success);
  // An output buffer of 8 bytes cannot hold the 12-byte answer, so the request is refused.
  EXPECT_FALSE(harness_->Control(driver::kCodeFirewallRuleTest, Bytes(cases[0].record), 8).success);
}

// Calls the three filter functions directly and compares their return values with the counters,
// the event log and the dashboard notice.
TEST_F(IpgateModuleTest, PacketFilterFunctionsDecideCountAndLog) {
  DefaultRules();
  SetSwitches(true, false);
  Load();
  const FilterFunction tcp = Filter(kGetTcpFilterName);
  const FilterFunction udp = Filter(kGetUdpFilterName);
  const FilterFunction icmp = Filter(kGetIcmpFilterName);
  const std::uint32_t me = Host("10.0.0.2"), peer = Host("10.0.0.9");
  // Inbound, the destination is this machine, so port 12345 is the local port and 1024 the remote
  // one. The NetBus rule decides on the local port.
  EXPECT_EQ(tcp(kIn, 12345, me, 1024, peer, &kTag), kFilterBlockedByRule);
  EXPECT_EQ(tcp(kIn, 8080, me, 1024, peer, &kTag), kFilterBlockedImplicit) << "learning off: the implicit rule";
  EXPECT_EQ(udp(kIn, 40000, me, 53, peer, &kTag), kFilterPass);
  EXPECT_EQ(icmp(kIn, 0, me, 8, peer, &kTag), kFilterPass);
  // Outbound, the addresses swap places: the peer is now the destination and this machine the
  // source.
  EXPECT_EQ(icmp(kOut, 0, peer, 8, me, &kTag), kFilterPass);
  // A wrong or null tag drops the packet before it is counted, which the counter check below
  // relies on.
  const std::uint32_t wrong_tag = kTag + 1;
  EXPECT_TRUE(FilterDrops(tcp(kIn, 80, me, 1024, peer, &wrong_tag)));
  EXPECT_TRUE(FilterDrops(tcp(kIn, 80, me, 1024, peer, nullptr)));

  // TCP in, TCP out, UDP in, UDP out, ICMP in, ICMP out; allowed before rejected.
  const std::vector<std::uint32_t> expected = {0, 2, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0};
  // Ports 12345 and 8080 make the 2 rejected for TCP in; the two calls with a bad tag would have
  // made it 4. UDP in, ICMP in and ICMP out each have one allowed.
  EXPECT_EQ(Counters(), expected);
  EXPECT_TRUE(harness_->Control(driver::kCodeFirewallResetCounters).success);
  EXPECT_EQ(Counters(), std::vector<std::uint32_t>(12, 0));
  // One byte short of the 48 needed, so the call fails instead of returning part of the counters.
  EXPECT_FALSE(harness_->Control(driver::kCodeFirewallCounters, {}, 47).success);

  // NetBus logs with the local line and notifies the dashboard.
  const auto blocked = EventsWith(1127);
  // Only the NetBus block logs here; the implicit block of port 8080 adds no second event of this
  // kind.
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0].head.event_type, 16);
  EXPECT_EQ(Arguments(blocked[0]), (std::vector<std::string>{"Default Block NetBus", "11", "1", "10.0.0.2",
                                                              "12345", "10.0.0.9", "1024", "N/A"}));
  const auto notices = AlertsWith(10014);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].sender_type, 0x8502u);
  EXPECT_EQ(notices[0].kind, coredriver::kAlertKindNotice);
  ASSERT_GT(notices[0].data.size(), 261u);
  // The notice text starts at offset 260 of the data, hence the size check above it.
  const std::string text(reinterpret_cast<const char*>(notices[0].data.data() + 260));
  EXPECT_NE(text.find("Default Block NetBus"), std::string::npos) << text;
  EXPECT_NE(text.find("10.0.0.9"), std::string::npos) << text;
  // A remaining percent sign would mean that a placeholder of the message was not filled in.
  EXPECT_EQ(text.find("%"), std::string::npos) << text;
  // Rules without logging write nothing.
  EXPECT_TRUE(EventsWith(1140).empty() && EventsWith(1151).empty());
}

// Uses three rules of its own: an Ignore rule that must not end the walk, a Permit rule with a
// logging threshold, and an ICMP Block rule.
TEST_F(IpgateModuleTest, ThresholdAndIgnoreRulesLog) {
  test::TreeWriter tree;
  tree.Ports("Services\\web", {80});
  tree.Rule(0, {.name = "watch web", .action = firewall::kActionIgnore, .direction = firewall::kDirectionInbound,
                .logging = firewall::kLogEvent, .local_service = "Services\\web"});
  tree.Rule(1, {.name = "third web", .action = firewall::kActionPermit, .direction = firewall::kDirectionInbound,
                .logging = firewall::kLogEvent, .threshold = 3, .local_service = "Services\\web"});
  tree.Rule(2, {.name = "icmp", .action = firewall::kActionBlock, .protocol = firewall::kProtocolIcmp,
                .direction = firewall::kDirectionOutbound, .logging = firewall::kLogEvent});
  SetSwitches(true, false);
  Load();
  const FilterFunction tcp = Filter(kGetTcpFilterName);
  // Each of the four packets fits rule 0, which only logs, and is then permitted by rule 1.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(tcp(kIn, 80, Host("10.0.0.2"), 2000, Host("10.0.0.9"), &kTag), kFilterPass);
  EXPECT_EQ(EventsWith(1131).size(), 4u) << "the Ignore rule logs every match and lets the walk go on";
  const auto permitted = EventsWith(1129);
  ASSERT_EQ(permitted.size(), 2u) << "threshold 3: the third and fourth matches";
  // The third argument is the match count. Matches 1 and 2 stay below the threshold of 3, so the
  // first logged event already says 3.
  EXPECT_EQ(Arguments(permitted[0])[2], "3");
  EXPECT_EQ(Arguments(permitted[1])[2], "4");

  // For ICMP the first number is the code and the second the type, so this is type 3 with code 1,
  // sent to the peer.
  EXPECT_EQ(Filter(kGetIcmpFilterName)(kOut, 1, Host("10.0.0.9"), 3, Host("10.0.0.2"), &kTag),
            kFilterBlockedByRule);
  const auto icmp = EventsWith(1147);
  ASSERT_EQ(icmp.size(), 1u);
  // Name, position, matches, remote address, code, type string, process.
  EXPECT_EQ(Arguments(icmp[0]), (std::vector<std::string>{"icmp", "2", "1", "10.0.0.9", "1", "2801", "N/A"}));

  // A reload starts the counts again.
  EXPECT_TRUE(harness_->Control(driver::kCodeFirewallReload, {}, 4).success);
  // After the reload this packet is match 1 again, below the threshold, so the number of events
  // stays at 2. Without the restart it would be match 5 and add a third.
  tcp(kIn, 80, Host("10.0.0.2"), 2000, Host("10.0.0.9"), &kTag);
  EXPECT_EQ(EventsWith(1129).size(), 2u);
}

// With no rules and learning on, each connection becomes a question. Every case runs one through
// its whole life: held, joined by a repeat, fetched by the listener, answered, told to both
// waiters, and then decided from memory.
TEST_F(IpgateModuleTest, ProgramQuestionsGoThroughTheBrokerAndTheAnswerDecides) {
  test::TreeWriter tree;
  tree.NoRules();
  SetSwitches(true, true);
  Load();
  const auto decide = Export<DecideConnectionFn>(kDecideConnectionName);
  struct Case {
    const char* what;
    std::uint32_t protocol, direction;
    std::uint32_t sender, code;
    std::uint32_t answer;
    std::uint32_t verdict;
  } cases[] = {
      {"tcp out, permit", kTcp, kOut, 0x8502, 10003, 1, kFilterPass},
      {"tcp in, block", kTcp, kIn, 0x8502, 10004, 0, kFilterBlockedImplicit},
      {"udp out, rule test's permit", kUdp, kOut, 0x8503, 10005, 6, kFilterPass},
      {"udp in, rule test's block", kUdp, kIn, 0x8503, 10006, 5, kFilterBlockedImplicit},
      {"icmp out, unknown answer blocks", kIcmp, kOut, 0x8503, 10005, 7, kFilterBlockedImplicit},
  };
  // Each case gets its own remote port, from 5001 to 5005, so no case can join another's question
  // or take its remembered answer.
  std::uint32_t port = 5000;
  for (const Case& c : cases) {
    const ConnectionRecord r = Record(c.protocol, c.direction, "10.0.0.2:40000",
                                      "10.0.0.9:" + std::to_string(++port), "/usr/bin/curl");
    Told told;
    ASSERT_EQ(decide(&r, Tell, &told), kFilterHeld) << c.what;
    Told second;
    EXPECT_EQ(decide(&r, Tell, &second), kFilterHeld) << c.what << ": joins the open question";
    const auto alert = Fetch();
    // The alert is a head followed by the connection record. Sender, kind and code are read at
    // offsets 8, 12 and 16 of the head, and the record starts at 48.
    ASSERT_EQ(alert.size(), coredriver::kAlertHeadSize + kConnectionRecordSize) << c.what;
    EXPECT_EQ(Word(alert, 8), c.sender) << c.what;
    EXPECT_EQ(Word(alert, 12), coredriver::kAlertKindCustom) << c.what;
    EXPECT_EQ(Word(alert, 16), c.code) << c.what;
    EXPECT_EQ(Word(alert, 48), kConnectionRecordSize);
    EXPECT_STREQ(reinterpret_cast<const char*>(alert.data() + 48 + 4), "/usr/bin/curl");
    // Offsets 260 and 280 within the record are the protocol and the remote port.
    EXPECT_EQ(Word(alert, 48 + 260), c.protocol);
    EXPECT_EQ(Word(alert, 48 + 280), port);
    EXPECT_TRUE(Fetch().empty()) << c.what << ": one question for both attempts";
    // Nobody may be told before the answer is given, even though the alert has already been
    // fetched.
    EXPECT_TRUE(told.verdicts.empty());
    ASSERT_TRUE(GiveBack(alert, c.answer)) << c.what;
    // Checked right after GiveBack, so the callbacks must have run by the time the broker call
    // returns.
    EXPECT_EQ(told.verdicts, std::vector<std::uint32_t>{c.verdict}) << c.what;
    EXPECT_EQ(second.verdicts, std::vector<std::uint32_t>{c.verdict}) << c.what;
    // This verdict comes back as the return value instead of kFilterHeld, so the attempt does not
    // wait.
    EXPECT_EQ(decide(&r, Tell, &told), c.verdict) << c.what << ": the fresh answer decides the next attempt";
  }
  // Each case: two waiting attempts counted at the answer, one decided at once.
  const std::vector<std::uint32_t> expected = {0, 3, 3, 0, 0, 3, 3, 0, 0, 0, 0, 3};
  // Three attempts per case: TCP out and UDP out are allowed, while TCP in, UDP in and ICMP out
  // are rejected. ICMP in has no case and stays at zero.
  EXPECT_EQ(Counters(), expected);
}

// Packets are held only while the packet filter is attached, since it has to receive the verdict
// later. The test goes through detached, attached and detached again.
TEST_F(IpgateModuleTest, PacketQuestionsNeedTheAttachedPacketFilter) {
  test::TreeWriter tree;
  tree.NoRules();
  SetSwitches(true, true);
  Load();
  const FilterFunction udp = Filter(kGetUdpFilterName);
  const std::uint32_t me = Host("10.0.0.2"), peer = Host("10.0.0.9");
  EXPECT_EQ(udp(kIn, 7000, me, 9000, peer, &kTag), kFilterBlockedImplicit) << "nobody would get the answer";
  EXPECT_TRUE(harness_->Alerts().empty());

  // The order matters: initNdisList marks the filter as detached and SetNdisShSys as attached, so
  // the reverse order would leave it detached.
  Export<NdisListFn>(kInitListName)();
  Export<NdisListFn>(kSetShSysName)();
  EXPECT_EQ(udp(kIn, 7000, me, 9000, peer, &kTag), kFilterHeld);
  // The repeat is held as well but joins the first question, so a single alert is expected.
  EXPECT_EQ(udp(kIn, 7000, me, 9000, peer, &kTag), kFilterHeld);
  const auto questions = AlertsWith(10018);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].sender_type, 0x8507u);
  ConnectionRecord asked{};
  std::memcpy(&asked, questions[0].data.data(), sizeof(asked));
  // The record carries addresses in transmission order, although the filter function was given
  // host-order numbers.
  EXPECT_EQ(asked.local_address, test::Tx("10.0.0.2"));
  EXPECT_EQ(asked.local_port, 7000u);
  EXPECT_EQ(asked.remote_address, test::Tx("10.0.0.9"));
  EXPECT_EQ(asked.remote_port, 9000u);
  // The packet filter's functions are given no program, so the record holds the placeholder that
  // MakeProbe turns into an empty path.
  EXPECT_STREQ(asked.path, "N/A");

  // The packet filter passes its alert answers through.
  const auto complete = Export<AlertCompleteFn>(kAlertCompleteName);
  const auto& q = questions[0];
  EXPECT_EQ(complete(nullptr, 1, q.kind, q.alert_code, q.number, q.requester,
                     static_cast<std::uint32_t>(q.data.size()), q.data.data()),
            0u);
  // The remembered answer now decides: the same packet passes at once instead of being held.
  EXPECT_EQ(udp(kIn, 7000, me, 9000, peer, &kTag), kFilterPass);
  // The question was closed by the first answer, so its number is no longer open and the second
  // completion reports an error.
  EXPECT_NE(complete(nullptr, 1, q.kind, q.alert_code, q.number, q.requester, 0, nullptr), 0u)
      << "answered once";

  // Leaves a TCP question open on purpose, so the detach below happens with one pending.
  EXPECT_EQ(Filter(kGetTcpFilterName)(kIn, 7001, me, 9001, peer, &kTag), kFilterHeld);
  EXPECT_EQ(AlertsWith(10017).size(), 1u);
  Export<NdisListFn>(kUnSetShSysName)();
  // The earlier permit is still fresh at this point, so a pass here would show that the detach had
  // failed to clear it.
  EXPECT_EQ(udp(kIn, 7000, me, 9000, peer, &kTag), kFilterBlockedImplicit)
      << "the packet filter's answers went with it";
}

// A waiter must get a verdict even when no answer comes. A log-off and a module stop each have to
// tell every open question's waiter that it is blocked.
TEST_F(IpgateModuleTest, LogOffAndStopSettleOpenQuestionsAsBlocked) {
  test::TreeWriter tree;
  tree.NoRules();
  SetSwitches(true, true);
  Load();
  const auto decide = Export<DecideConnectionFn>(kDecideConnectionName);
  const ConnectionRecord a = Record(kTcp, kOut, "10.0.0.2:40000", "10.0.0.9:80", "/usr/bin/curl");
  const ConnectionRecord b = Record(kTcp, kOut, "10.0.0.2:40001", "10.0.0.9:80", "/usr/bin/curl");
  Told told_a, told_b;
  ASSERT_EQ(decide(&a, Tell, &told_a), kFilterHeld);
  EXPECT_TRUE(harness_->Control(driver::kCodeLogOffNotice).success);
  EXPECT_EQ(told_a.verdicts, std::vector<std::uint32_t>{kFilterBlockedImplicit});
  // A remembered block would be returned directly; kFilterHeld shows that the connection was asked
  // about afresh.
  ASSERT_EQ(decide(&a, Tell, &told_a), kFilterHeld) << "asked again: a log-off keeps no answer";
  ASSERT_EQ(decide(&b, Tell, &told_b), kFilterHeld);
  // The handle taken in Load is released before the unload, so the test itself does not keep hold
  // of the module.
  harness_->core().ReleaseModule(module_);
  harness_->UnloadModules();
  // The first block comes from the log-off and the second from the stop. The question for b was
  // opened after the log-off, so it is told once.
  EXPECT_EQ(told_a.verdicts, (std::vector<std::uint32_t>{kFilterBlockedImplicit, kFilterBlockedImplicit}));
  EXPECT_EQ(told_b.verdicts, std::vector<std::uint32_t>{kFilterBlockedImplicit});
}

}  // namespace
}  // namespace kestrel::ipgate
