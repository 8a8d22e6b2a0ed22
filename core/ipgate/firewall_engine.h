// The firewall engine: the rule set in force with its switches, decisions
// for the packet filter and for programs' connections, the questions put to
// the user when no rule decides, the rule test and the counters.
//
// Every call may come from any thread. A reload replaces the rule set as a
// whole; decisions in progress finish on the set they started with.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "firewall/connection_record.h"
#include "firewall/firewall_filter.h"
#include "ipgate/compiled_rules.h"
#include "ipgate/core_links.h"
#include "ipgate/question_table.h"

namespace kestrel::ipgate {

// Six pairs (allowed, rejected): TCP in, TCP out, UDP in, UDP out, ICMP in, ICMP out.
inline constexpr std::size_t kCounterWords = 12;
using CounterBlock = std::array<std::uint32_t, kCounterWords>;

class FirewallEngine {
 public:
  // Reads the switches and the rule tree, reports the state; then the
  // engine is up.
  void Start(const CoreLinks& links);
  // Settles every open question as blocked; the engine is down.
  void Stop();

  bool Up() const { return up_.load(); }
  bool Enabled() const { return enabled_.load(); }
  bool Learning() const { return learning_.load(); }

  // Rereads the switches and the rule tree (an absent tree: no rules) and
  // reports the state. Match counts start again from 0.
  void Reload();

  // A connection's verdict: kFilterPass, kFilterBlockedByRule,
  // kFilterBlockedImplicit, or kFilterHeld while a question is open (then
  // `done`, when given, is called once with its verdict, perhaps on another
  // thread before this call returns). Down or disabled: kFilterPass.
  std::uint32_t Decide(const fwfilter::ConnectionRecord& record, Origin origin, std::uint32_t icmp_code,
                       fwfilter::VerdictCallback done, void* context);

  // The rule test: the verdict of the rules alone, nothing counted or
  // logged. False for a record whose size field is not 284.
  bool RuleTest(const fwfilter::ConnectionRecord& record, fwfilter::RuleTestAnswer* answer) const;

  // The answer to question `number` (a firewall question's alert answer).
  // False when no such question is open.
  bool Answer(std::uint32_t number, std::uint32_t answer);

  CounterBlock Counters() const;
  void ResetCounters();

  // The packet filter is set up or stops: only while it is set up are
  // questions about its packets put (their answers come back through it).
  void PacketFilterAttached(bool attached);

  // A person logged off: nobody is left to answer the open questions, and
  // their answers are no longer theirs to decide by.
  void LogOff();

  std::shared_ptr<const CompiledRuleSet> Rules() const;

 private:
  void Count(const fwfilter::ConnectionRecord& record, bool allowed);
  void Count(std::size_t pair, bool allowed);
  // Tells and counts the waiters (their tag is their counter pair).
  void Settle(const std::vector<QuestionTable::Waiter>& waiters, bool permit);
  std::uint32_t Ask(const fwfilter::ConnectionRecord& record, Origin origin, fwfilter::VerdictCallback done,
                    void* context);

  CoreLinks links_;
  // Held shared by every decision and exclusively by Stop, so that no
  // question opens after Stop has settled them all.
  std::shared_mutex running_;
  std::atomic<bool> up_{false};
  std::atomic<bool> enabled_{false};
  std::atomic<bool> learning_{true};
  std::atomic<bool> packet_filter_{false};
  mutable std::mutex rules_lock_;  // guards rules_ (the pointer, not the set)
  std::shared_ptr<const CompiledRuleSet> rules_;
  std::mutex reload_lock_;  // one reload at a time
  std::array<std::atomic<std::uint32_t>, kCounterWords> counters_{};
  QuestionTable questions_;
};

}  // namespace kestrel::ipgate
