// Real packets between two namespaces through the packet path running in
// namespace "a" of this test process.
#include "vexdrv/packet/packet_path.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "base/unique_fd.h"
#include "iphook/ip_hook.h"
#include "vexdrv/packet/ipv4_facts.h"
#include "vexdrv/packet/queue_rules.h"
#include "vexdrv/packet/tests/netns_pair.h"
#include "vexdrv/packet/tests/packet_sockets.h"
#include "vexdrv/packet/tests/raw_datagrams.h"

namespace kestrel::vexdrv::packet::test {
namespace {

constexpr std::uint16_t kPassPort = 12346;
constexpr std::uint16_t kDropPort = 12347;
constexpr int kBurst = 20;

// Each case moves this thread into namespace "a" and back.
class PacketPathTest : public ::testing::Test {
 protected:
  // Skips before anything is made; otherwise it keeps a handle on the original namespace first and
  // enters "a" last, so that PacketPath::Start and the sockets of each case belong to "a".
  void SetUp() override {
    const std::string why = NetnsPair::Unavailable();
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
    home_.Reset(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    pair_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(pair_->ok());
    ASSERT_TRUE(pair_->EnterA());
  }
  // Stop is called while this thread is still in "a", where the rules are. It also runs after a
  // skipped case and after cases that stopped the path themselves, so it has to accept a path that
  // is not running.
  void TearDown() override {
    path_.Stop();
    if (home_.valid()) setns(home_.get(), CLONE_NEWNET);
  }

  // The raw table's rules of namespace "a" as iptables -S lists them.
  static std::string RawRules() {
    std::string rules;
    RunTool({"iptables", "-w", "-t", "raw", "-S"}, &rules);
    return rules;
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // Moves on by one character after a hit. The text matched is a plain substring: "KESTREL"
    // counts chains and jumps of both directions alike.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Destroyed in reverse order, so the path goes before the namespaces it works in.
  base::UniqueFd home_;
  std::unique_ptr<NetnsPair> pair_;
  PacketPath path_;
};

// Drops UDP to kDropPort both ways; counts what it saw.
struct HookLog {
  // Atomic because the hook can run on another thread while the test reads the counters.
  std::atomic<int> received_udp{0};
  std::atomic<int> transmitted_udp{0};
  std::atomic<std::uint32_t> transmit_interface{0};
};

// `context` is the HookLog given to RegisterIpHook, so that object has to outlive the
// registration. Anything that is not readable IPv4 UDP is forwarded uncounted; a dropped datagram
// is counted before the verdict.
iphook::Verdict DropOnePort(const iphook::Datagram& datagram, void* context) {
  auto* log = static_cast<HookLog*>(context);
  const auto facts = ReadIpv4Facts(datagram.bytes, datagram.length);
  if (!facts || facts->protocol != kProtocolUdp) return iphook::Verdict::kForward;
  if (datagram.direction == iphook::Direction::kReceive) {
    ++log->received_udp;
  } else {
    ++log->transmitted_udp;
    log->transmit_interface = datagram.interface_index;
  }
  return facts->destination_port == kDropPort ? iphook::Verdict::kDrop : iphook::Verdict::kForward;
}

// In each direction the burst to kDropPort is sent before the one to kPassPort. Once the whole
// second burst has arrived, the first has had its turn as well, so a short wait is enough to see
// that none of it was delivered.
TEST_F(PacketPathTest, TheHookSeesQueuedDatagramsBothWaysAndItsAnswerIsTheVerdict) {
  ASSERT_EQ(path_.Start(), err::kSuccess);
  EXPECT_TRUE(iphook::IpHookAvailable());
  HookLog log;
  ASSERT_EQ(iphook::RegisterIpHook(DropOnePort, &log), err::kSuccess);

  const base::UniqueFd pass_a(BoundUdp(kAddressA, kPassPort));
  const base::UniqueFd drop_a(BoundUdp(kAddressA, kDropPort));
  // Filled inside "b" and read from this thread later: a socket keeps the namespace it was opened
  // in.
  base::UniqueFd pass_b, drop_b;
  RunInNamespace(pair_->b(), [&] {
    pass_b.Reset(BoundUdp(kAddressB, kPassPort));
    drop_b.Reset(BoundUdp(kAddressB, kDropPort));
    const base::UniqueFd sender(BoundUdp(kAddressB, 0));
    EXPECT_TRUE(SendUdp(sender.get(), kAddressA, kDropPort, kBurst));
    EXPECT_TRUE(SendUdp(sender.get(), kAddressA, kPassPort, kBurst));
  });
  ASSERT_TRUE(pass_a.valid() && drop_a.valid() && pass_b.valid() && drop_b.valid());
  EXPECT_EQ(CountArrivals(pass_a.get(), kBurst, 3000), kBurst);
  EXPECT_EQ(CountArrivals(drop_a.get(), 1, 200), 0);
  // At least 40, since other incoming UDP would be counted too.
  EXPECT_GE(log.received_udp.load(), 2 * kBurst);

  const base::UniqueFd sender(BoundUdp(kAddressA, 0));
  EXPECT_TRUE(SendUdp(sender.get(), kAddressB, kDropPort, kBurst));
  EXPECT_TRUE(SendUdp(sender.get(), kAddressB, kPassPort, kBurst));
  EXPECT_EQ(CountArrivals(pass_b.get(), kBurst, 3000), kBurst);
  EXPECT_EQ(CountArrivals(drop_b.get(), 1, 200), 0);
  EXPECT_EQ(log.transmitted_udp.load(), 2 * kBurst);
  // Interface indexes belong to a namespace; the lookup works because this thread is in "a".
  EXPECT_EQ(log.transmit_interface.load(), if_nametoindex("veth-a"));

  // Before `log` goes out of scope, as the hook writes to it.
  EXPECT_EQ(iphook::UnregisterIpHook(DropOnePort), err::kSuccess);
  path_.Stop();
  EXPECT_FALSE(iphook::IpHookAvailable());
}

// Counts the fragments and IGMP datagrams it is handed, and drops them.
struct Oddities {
  std::atomic<int> fragments{0};
  std::atomic<int> igmp{0};
};

// Drops incoming fragments and IGMP (protocol 2) and forwards the rest, including all outgoing
// traffic. The two counts are independent: a fragmented IGMP datagram would raise both.
iphook::Verdict DropOddities(const iphook::Datagram& datagram, void* context) {
  auto* seen = static_cast<Oddities*>(context);
  const auto facts = ReadIpv4Facts(datagram.bytes, datagram.length);
  if (!facts || datagram.direction != iphook::Direction::kReceive) return iphook::Verdict::kForward;
  if (facts->fragment) ++seen->fragments;
  if (facts->protocol == 2) ++seen->igmp;
  return facts->fragment || facts->protocol == 2 ? iphook::Verdict::kDrop : iphook::Verdict::kForward;
}

// The queue sits before reassembly: the hook sees each fragment, and a
// dropped one keeps the datagram from being delivered.
TEST_F(PacketPathTest, FragmentsReachTheHookOneByOneAndIgmpToo) {
  ASSERT_EQ(path_.Start(), err::kSuccess);
  Oddities seen;
  ASSERT_EQ(iphook::RegisterIpHook(DropOddities, &seen), err::kSuccess);
  const base::UniqueFd udp(BoundUdp(kAddressA, kPassPort));
  bool sent = false;
  RunInNamespace(pair_->b(), [&] {
    sent = SendRaw(UdpFragments(kAddressB, 53, kAddressA, kPassPort), kAddressA) &&
           SendRaw({IgmpReport(kAddressB, kAddressA)}, kAddressA);
  });
  ASSERT_TRUE(sent);
  // Two is the number of pieces UdpFragments makes. Had the queue come after reassembly, the hook
  // would see one whole datagram and this would time out.
  EXPECT_TRUE(WaitFor([&] { return seen.fragments == 2 && seen.igmp == 1; }, 3000))
      << seen.fragments << " fragments, " << seen.igmp << " IGMP";
  EXPECT_EQ(CountArrivals(udp.get(), 1, 300), 0);
  // `seen` is a local of this case, so the hook has to be gone before it is.
  EXPECT_EQ(iphook::UnregisterIpHook(DropOddities), err::kSuccess);
}

TEST_F(PacketPathTest, RulesGoWithStopAndACrashedRunsRulesWithTheNextStart) {
  // A run that ends without stopping leaves its rules; with nobody reading
  // the queue they let packets pass.
  const pid_t crashed = fork();
  if (crashed == 0) {
    PacketPath doomed;
    // _exit runs no destructors, so the child ends with its path still started. The exit code
    // tells the parent whether Start worked; without that check a failed start would look like a
    // tidy one.
    _exit(doomed.Start() == err::kSuccess ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(crashed, &status, 0), crashed);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Confirms that there is something left to tidy up; otherwise the counts after the next start
  // would prove nothing.
  EXPECT_EQ(Count(RawRules(), "-A PREROUTING -j KESTREL_IN"), 1);
  const base::UniqueFd pass_a(BoundUdp(kAddressA, kPassPort));
  RunInNamespace(pair_->b(), [&] {
    const base::UniqueFd sender(BoundUdp(kAddressB, 0));
    SendUdp(sender.get(), kAddressA, kPassPort, kBurst);
  });
  EXPECT_EQ(CountArrivals(pass_a.get(), kBurst, 3000), kBurst) << "the queue is bypassed while nobody reads it";

  ASSERT_EQ(path_.Start(), err::kSuccess);
  std::string rules = RawRules();
  // One and not two: InstallQueueRules deletes old jumps and chains before adding its own. If the
  // old chain were still there, "-N KESTREL_IN" would fail and Start with it.
  EXPECT_EQ(Count(rules, "-A PREROUTING -j KESTREL_IN"), 1) << rules;
  EXPECT_EQ(Count(rules, "-A OUTPUT -j KESTREL_OUT"), 1) << rules;
  EXPECT_EQ(Count(rules, "-N KESTREL_IN"), 1) << rules;

  PacketPath second;
  // The queue has to be found taken before the rules are touched. InstallQueueRules begins by
  // removing the existing rules, so reaching it would pull them from under the running path.
  EXPECT_EQ(second.Start(), err::kAlreadyExists) << "one reader per queue";
  EXPECT_EQ(Count(RawRules(), "-A PREROUTING -j KESTREL_IN"), 1) << "the failed start leaves the rules alone";

  path_.Stop();
  rules = RawRules();
  // Covers both chains and both jumps, since each of those lines contains the word.
  EXPECT_EQ(Count(rules, "KESTREL"), 0) << rules;
}

// A firewall engine of the test's own: it blocks TCP to 7001 and UDP to
// 7004, holds TCP to 7003 with a question, and permits the rest.
constexpr std::uint16_t kBlockedPort = 7001;
constexpr std::uint16_t kPermittedPort = 7002;
constexpr std::uint16_t kAskedPort = 7003;
constexpr std::uint16_t kBlockedUdpPort = 7004;
constexpr std::uint16_t kPermittedUdpPort = 7005;

// Records each question and keeps the callback of the latest held one, so that the test can answer
// it when it chooses. `lock` guards the fields because the engine is asked while the test thread
// reads them.
struct FakeEngine {
  std::mutex lock;
  std::vector<fwfilter::ConnectionRecord> asked;
  fwfilter::VerdictCallback held_done = nullptr;
  void* held_context = nullptr;

  int AskedFor(std::uint16_t port) {
    const std::lock_guard guard(lock);
    int n = 0;
    for (const auto& record : asked) n += record.remote_port == port;
    return n;
  }
};
// Global because EngineDecides gets no pointer to an engine: its `context` belongs to the caller
// and is handed back with `done`.
FakeEngine engine;

std::uint32_t EngineOn() { return 1; }

// Copies the record, so the test can read it after the call. A verdict is returned at once except
// for kAskedPort, where kFilterHeld promises a later call of `done` with the same context.
std::uint32_t EngineDecides(const fwfilter::ConnectionRecord* record, fwfilter::VerdictCallback done, void* context) {
  const std::lock_guard guard(engine.lock);
  engine.asked.push_back(*record);
  switch (record->remote_port) {
    case kBlockedPort:
    case kBlockedUdpPort:
      return fwfilter::kFilterBlockedImplicit;
    case kAskedPort:
      engine.held_done = done;
      engine.held_context = context;
      return fwfilter::kFilterHeld;
    default:
      return fwfilter::kFilterPass;
  }
}

TEST_F(PacketPathTest, OutboundConnectionsAndFlowsWaitForTheFirewallsDecisionAboutTheirProgram) {
  ASSERT_EQ(path_.Start(), err::kSuccess);
  path_.UseFirewall(FirewallCalls{&EngineOn, &EngineDecides});
  base::UniqueFd listeners[3], udp_blocked, udp_permitted;
  RunInNamespace(pair_->b(), [&] {
    // Opens 7001, 7002 and 7003, which relies on the blocked, permitted and asked ports being
    // consecutive.
    for (std::uint16_t i = 0; i < 3; ++i) listeners[i].Reset(Listening(kAddressB, kBlockedPort + i));
    udp_blocked.Reset(BoundUdp(kAddressB, kBlockedUdpPort));
    udp_permitted.Reset(BoundUdp(kAddressB, kPermittedUdpPort));
  });
  for (const auto& fd : listeners) ASSERT_TRUE(fd.valid());

  std::uint16_t local_port = 0;
  // Goes first so that asked.front() below is this connection's record.
  EXPECT_TRUE(ConnectWithin(kAddressB, kPermittedPort, 3000, &local_port));
  EXPECT_FALSE(ConnectWithin(kAddressB, kBlockedPort, 1500)) << "blocked: its connection request is dropped";

  {
    // The lock is dropped at the end of this block; EngineDecides takes it too, so holding it
    // during the next connection would stall the decision.
    const std::lock_guard guard(engine.lock);
    ASSERT_FALSE(engine.asked.empty());
    const fwfilter::ConnectionRecord& first = engine.asked.front();
    EXPECT_EQ(first.size, fwfilter::kConnectionRecordSize);
    // The program is found from the packet's flow: the socket belongs to this process, so the path
    // is the test binary's.
    EXPECT_EQ(std::string(first.path), std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(first.protocol, 6u);
    EXPECT_EQ(first.direction, fwfilter::kFilterOutgoing);
    // Addresses are in network order, as in sockaddr_in; the ports below are in host order.
    EXPECT_EQ(first.local_address, Address(kAddressA, 0).sin_addr.s_addr);
    EXPECT_EQ(first.remote_address, Address(kAddressB, 0).sin_addr.s_addr);
    EXPECT_EQ(first.local_port, local_port);
    EXPECT_EQ(first.remote_port, kPermittedPort);
  }

  // Held: the connection completes once the question is answered.
  std::atomic<bool> connected{false};
  // ConnectWithin blocks until the connection is made or time runs out, so it gets a thread of its
  // own, which starts in this thread's namespace "a".
  std::thread asker([&] { connected = ConnectWithin(kAddressB, kAskedPort, 5000); });
  // Waits until the engine has been asked. The record and the callback are stored under one lock,
  // so a count above zero also means held_done is set.
  ASSERT_TRUE(WaitFor([] { return engine.AskedFor(kAskedPort) > 0; }, 3000));
  // Other packets go on meanwhile, and their verdicts do not release the
  // held request.
  const base::UniqueFd pass_a(BoundUdp(kAddressA, kPassPort));
  RunInNamespace(pair_->b(), [&] {
    const base::UniqueFd sender(BoundUdp(kAddressB, 0));
    SendUdp(sender.get(), kAddressA, kPassPort, kBurst);
  });
  EXPECT_EQ(CountArrivals(pass_a.get(), kBurst, 3000), kBurst);
  // Expected to time out: 300 ms pass with no connection although the other packets got their
  // verdicts.
  EXPECT_FALSE(WaitFor([&] { return connected.load(); }, 300)) << "still held";
  // Answers from a thread that is neither the asking nor the connecting one, well within the 5000
  // ms the connection is given.
  std::thread answer([] { engine.held_done(engine.held_context, fwfilter::kFilterPass); });
  answer.join();
  asker.join();
  EXPECT_TRUE(connected.load());
  // The client may have repeated its SYN while it was held; a second question here would mean the
  // repeat was treated as a new flow.
  EXPECT_EQ(engine.AskedFor(kAskedPort), 1) << "retransmitted requests join the open question";

  // UDP: one question per flow, its verdict holds for the flow.
  const base::UniqueFd sender(BoundUdp(kAddressA, 0));
  EXPECT_TRUE(SendUdp(sender.get(), kAddressB, kBlockedUdpPort, 5));
  EXPECT_TRUE(SendUdp(sender.get(), kAddressB, kPermittedUdpPort, 5));
  // All five arrive, including any held before the verdict: those are released, not lost.
  EXPECT_EQ(CountArrivals(udp_permitted.get(), 5, 3000), 5);
  EXPECT_EQ(CountArrivals(udp_blocked.get(), 1, 200), 0);
  EXPECT_EQ(engine.AskedFor(kBlockedUdpPort), 1);
  EXPECT_EQ(engine.AskedFor(kPermittedUdpPort), 1);
}

}  // namespace
}  // namespace kestrel::vexdrv::packet::test
