/*
 * Decides connections and packets against the current rule set and, when no rule permits or
 * blocks, by the user's answer or an implicit block. Decide takes its own reference to the set,
 * evaluates it, then looks for an earlier answer, and finally opens a question whose number comes
 * back through Answer. Callers with a callback wait in the question table until an answer, an
 * expiry or a clearing settles them. Start must come first, since until then decisions pass
 * everything.
 */
#include "ipgate/firewall_engine.h"

#include "coredriver/alert_record.h"
#include "firewall/rule_tree.h"
#include "ipgate/decision_report.h"
#include "ipgate/rule_eval.h"
#include "settings/settings.h"

namespace kestrel::ipgate {

namespace {

constexpr const char* kStateKey = "FirewallState";

// Question codes: a program's TCP connection out and in, its UDP datagram
// (or ICMP message) out and in; the packet filter's TCP request and its
// datagrams.
constexpr std::uint32_t kAskTcpOut = 10003;
constexpr std::uint32_t kAskTcpIn = 10004;
constexpr std::uint32_t kAskDatagramOut = 10005;
constexpr std::uint32_t kAskDatagramIn = 10006;
constexpr std::uint32_t kAskPacketTcp = 10017;
constexpr std::uint32_t kAskPacketDatagram = 10018;

// Counts matches and writes the log lines and notices the rules ask for.
class DecisionLogger final : public MatchObserver {
 public:
  // Keeps references only, so it must not outlive the decision whose record and rule set it was
  // given.
  DecisionLogger(const CoreLinks& links, const CompiledRuleSet& set, const fwfilter::ConnectionRecord& record,
                 std::uint32_t icmp_code)
      : links_(links), set_(set), record_(record), icmp_code_(icmp_code) {}

  void Matched(std::uint32_t index) override {
    const CompiledRule& rule = set_.rules[index];
    // fetch_add returns the old value, so 1 is added to include this match. Threads matching the
    // same rule at once each get their own number.
    const std::uint32_t matches = set_.matches[index].fetch_add(1) + 1;
    // With a threshold of 3, matches 1 and 2 are silent, and the third and every later one are
    // reported.
    if ((rule.logging & (firewall::kLogEvent | firewall::kLogNotify)) == 0 || matches < rule.threshold) return;
    const DecisionFacts facts{&record_, icmp_code_, &set_.names[index], rule.position, matches, rule.action};
    if (rule.logging & firewall::kLogEvent) ReportDecision(links_, facts);
    if (rule.logging & firewall::kLogNotify) NotifyDecision(links_, facts);
  }

 private:
  const CoreLinks& links_;
  const CompiledRuleSet& set_;
  const fwfilter::ConnectionRecord& record_;
  std::uint32_t icmp_code_;
};

// Gives the counter pair in CounterBlock's order, in before out: UDP out is 2 * 1 + 1 = 3. A
// protocol other than 6 or 17 lands in the ICMP pairs.
std::size_t PairIndex(const fwfilter::ConnectionRecord& r) {
  const std::size_t protocol = r.protocol == 6 ? 0 : r.protocol == 17 ? 1 : 2;
  return 2 * protocol + (r.direction == 2 ? 0 : 1);
}

}  // namespace

// The links come first because Reload already reports through them, and up_ comes last so that no
// decision runs on a half-prepared engine.
void FirewallEngine::Start(const CoreLinks& links) {
  links_ = links;
  ResetCounters();
  questions_.Clear(std::nullopt);
  packet_filter_ = false;
  Reload();
  up_ = true;
}

void FirewallEngine::Stop() {
  {
    // Taking the lock exclusively waits for decisions in progress; later ones see up_ false. It is
    // released before Settle, so callbacks do not run under it.
    std::unique_lock running(running_);
    up_ = false;
  }
  packet_filter_ = false;
  Settle(questions_.Clear(std::nullopt), false);
}

void FirewallEngine::Reload() {
  // Keeps two reloads from overlapping, where the one that read older settings could finish last
  // and win.
  std::lock_guard reload(reload_lock_);
  const bool enabled = settings::SettingsReadBool(settings::ScopeMachine, kStateKey, "FilterEnabled", 0) != 0;
  const bool learning =
      settings::SettingsReadBool(settings::ScopeMachine, kStateKey, "FilterLearningModeEnabled", 1) != 0;
  firewall::FirewallRuleSet set;
  firewall::LoadRuleSet(set);
  std::shared_ptr<const CompiledRuleSet> compiled = CompileRuleSet(set);
  // Read now because compiled is empty after the move below.
  const std::int32_t total = compiled->total;
  {
    std::lock_guard guard(rules_lock_);
    rules_ = std::move(compiled);
  }
  // The switches follow the rules, so a decision that sees the firewall newly enabled also finds
  // the new set.
  enabled_ = enabled;
  learning_ = learning;
  ReportState(links_, enabled, learning, total);
}

std::shared_ptr<const CompiledRuleSet> FirewallEngine::Rules() const {
  std::lock_guard guard(rules_lock_);
  return rules_;
}

std::uint32_t FirewallEngine::Decide(const fwfilter::ConnectionRecord& record, Origin origin,
                                     std::uint32_t icmp_code, fwfilter::VerdictCallback done, void* context) {
  std::shared_lock running(running_);
  if (!up_ || !enabled_) return fwfilter::kFilterPass;
  // Overdue questions are blocked on the next decision, as no timer runs here. Their callbacks run
  // with running_ held shared, so they must not call Stop.
  Settle(questions_.Expire(Clock::now()), false);
  const std::optional<Probe> probe = MakeProbe(record);
  if (!probe) return fwfilter::kFilterBlockedImplicit;  // no protocol or direction of ours
  const auto set = Rules();
  if (set) {
    DecisionLogger logger(links_, *set, record, icmp_code);
    const Decision d = Evaluate(*set, *probe, CurrentMoment(), &logger);
    if (d.action == firewall::kActionPermit) {
      Count(record, true);
      return fwfilter::kFilterPass;
    }
    if (d.action == firewall::kActionBlock) {
      Count(record, false);
      return fwfilter::kFilterBlockedByRule;
    }
  }
  // A packet's question needs the packet filter, as its answer returns through that device;
  // without it the implicit block applies at once.
  if (!learning_ || (origin == Origin::kPacketFilter && !packet_filter_)) {
    Count(record, false);
    return fwfilter::kFilterBlockedImplicit;
  }
  // The condition tests whether an answer exists, not what it says: a stored refusal also ends
  // here, as an implicit block because no rule made it.
  if (const std::optional<bool> permit = questions_.Answered(record, origin, Clock::now())) {
    Count(record, *permit);
    return *permit ? fwfilter::kFilterPass : fwfilter::kFilterBlockedImplicit;
  }
  return Ask(record, origin, done, context);
}

std::uint32_t FirewallEngine::Ask(const fwfilter::ConnectionRecord& record, Origin origin,
                                  fwfilter::VerdictCallback done, void* context) {
  std::uint32_t number = 0;
  const auto pair = static_cast<std::uint32_t>(PairIndex(record));
  // The pair is kept as the waiter's tag, so that it can be counted later without its record.
  const QuestionTable::Opened opened = questions_.Open(record, origin, {done, context, pair}, Clock::now(), &number);
  if (opened == QuestionTable::Opened::kFull) {
    Count(record, false);
    return fwfilter::kFilterBlockedImplicit;
  }
  // A packet held for a question is dropped now; a waiting caller is
  // counted when the answer comes.
  if (!done) Count(record, false);
  // The question is already before the user, so no second alert is raised.
  if (opened == QuestionTable::Opened::kJoined) return fwfilter::kFilterHeld;
  std::uint32_t sender = kFirewallDevice;
  std::uint32_t code = 0;
  const bool tcp = record.protocol == 6;
  if (origin == Origin::kPacketFilter) {
    sender = kPacketFilterDevice;
    code = tcp ? kAskPacketTcp : kAskPacketDatagram;
  } else if (tcp) {
    code = record.direction == 1 ? kAskTcpOut : kAskTcpIn;
  } else {
    sender = kDatagramDevice;
    code = record.direction == 1 ? kAskDatagramOut : kAskDatagramIn;
  }
  fwfilter::ConnectionRecord question = record;
  question.size = fwfilter::kConnectionRecordSize;
  // The number is what ties the later answer to this question. A missing link counts as a failed
  // alert.
  const bool raised = links_.raise_alert &&
                      links_.raise_alert(sender, coredriver::kAlertKindCustom, code, 0, 0, number, nullptr,
                                         sizeof(question), &question) == 0;
  if (raised) return fwfilter::kFilterHeld;
  // Nobody can be asked: the implicit block rule decides, for this caller
  // by the result (the first waiter) and for any that joined meanwhile.
  std::vector<QuestionTable::Waiter> joined = questions_.Abandon(number);
  // This caller learns the verdict from the return value, so its own waiter is removed; otherwise
  // it would be told and counted twice.
  if (done && !joined.empty()) joined.erase(joined.begin());
  Settle(joined, false);
  if (done) Count(record, false);
  return fwfilter::kFilterBlockedImplicit;
}

bool FirewallEngine::Answer(std::uint32_t number, std::uint32_t answer) {
  const bool permit = fwfilter::AnswerPermits(answer);
  // Close hands the waiters over, and they are told afterwards. An unknown or already settled
  // number yields nothing.
  std::optional<QuestionTable::Settled> settled = questions_.Close(number, permit, Clock::now());
  if (!settled) return false;
  Settle(settled->waiters, permit);
  return true;
}

// The callback is called without a check, so a waiter lacking one must not get here.
void FirewallEngine::Settle(const std::vector<QuestionTable::Waiter>& waiters, bool permit) {
  for (const QuestionTable::Waiter& w : waiters) {
    Count(w.tag, permit);
    w.done(w.context, permit ? fwfilter::kFilterPass : fwfilter::kFilterBlockedImplicit);
  }
}

bool FirewallEngine::RuleTest(const fwfilter::ConnectionRecord& record, fwfilter::RuleTestAnswer* answer) const {
  if (record.size != fwfilter::kConnectionRecordSize) return false;
  *answer = {0, fwfilter::kRuleTestBlocked, fwfilter::kRuleTestImplicit};
  // Neither up_ nor enabled_ is looked at, so rules can be tried with the firewall off. Without a
  // probe, a set or a deciding rule, the implicit block set above stands.
  const std::optional<Probe> probe = MakeProbe(record);
  const auto set = Rules();
  if (!probe || !set) return true;
  // No observer is passed, which keeps match counts and logs untouched.
  const Decision d = Evaluate(*set, *probe, CurrentMoment());
  if (d.action == 0) return true;
  answer->verdict = d.action == firewall::kActionPermit ? fwfilter::kRuleTestPermitted : fwfilter::kRuleTestBlocked;
  answer->position = static_cast<std::uint32_t>(d.position);
  return true;
}

void FirewallEngine::Count(const fwfilter::ConnectionRecord& record, bool allowed) {
  Count(PairIndex(record), allowed);
}

void FirewallEngine::Count(std::size_t pair, bool allowed) {
  // Each pair holds allowed, then rejected: a blocked TCP out is 2 * 1 + 1 = word 3.
  counters_[2 * pair + (allowed ? 0 : 1)].fetch_add(1);
}

CounterBlock FirewallEngine::Counters() const {
  CounterBlock block{};
  // Words are read one by one, so decisions made meanwhile may show in some and not in others.
  for (std::size_t i = 0; i < kCounterWords; ++i) block[i] = counters_[i].load();
  return block;
}

void FirewallEngine::ResetCounters() {
  for (auto& c : counters_) c = 0;
}

void FirewallEngine::PacketFilterAttached(bool attached) {
  // The flag changes first, so that decisions starting after a detach put no new packet questions
  // while the old ones are settled.
  packet_filter_ = attached;
  if (!attached) Settle(questions_.Clear(Origin::kPacketFilter), false);
}

void FirewallEngine::LogOff() { Settle(questions_.Clear(std::nullopt), false); }

}  // namespace kestrel::ipgate
