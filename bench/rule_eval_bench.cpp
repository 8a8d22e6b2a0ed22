// Rule evaluation per connection: the twelve default rules, and 1,000 rules
// of programs, each permitting one program one remote port (the connection
// measured fits none, or only the last rule, so every rule is looked at).
#include <benchmark/benchmark.h>

#include <string>

#include "firewall/default_rules.h"
#include "firewall/object_makers.h"
#include "firewall/rule_tree.h"
#include "ipgate/rule_eval.h"
#include "testsupport/temp_root.h"

namespace {

using namespace kestrel;
using namespace kestrel::firewall;

// Builds the connection to measure; fields not set here stay zero through the empty initialiser.
fwfilter::ConnectionRecord Outbound(std::uint32_t remote_port, const char* path) {
  fwfilter::ConnectionRecord r{};
  r.size = fwfilter::kConnectionRecordSize;
  r.protocol = 6;
  r.direction = 1;
  // Addresses lie in network order in memory, so the first octet is the low byte on a
  // little-endian machine: 0x0A gives 10, 0x02 gives 2. Ports are plain numbers.
  r.local_address = 0x0200000A;   // 10.0.0.2
  r.remote_address = 0x22D8B85D;  // 93.184.216.34
  r.local_port = 40000;
  r.remote_port = remote_port;
  std::snprintf(r.path, sizeof(r.path), "%s", path);
  return r;
}

// Evaluates once before timing and compares the position, so a set that decides otherwise reports
// an error instead of a misleading time. Positions count from 0; -1 means that no rule fits.
void Run(benchmark::State& state, const ipgate::CompiledRuleSet& set, const fwfilter::ConnectionRecord& r,
         std::int32_t expected_position) {
  // Taken once, so reading the clock is not timed and every iteration evaluates for the same
  // moment.
  const ipgate::Moment now = ipgate::CurrentMoment();
  const auto probe = ipgate::MakeProbe(r);
  if (!probe || ipgate::Evaluate(set, *probe, now).position != expected_position) {
    state.SkipWithError("unexpected decision");
    return;
  }
  for (auto _ : state) {
    // Building the probe is part of the measured cost per connection. It is dereferenced unchecked
    // because the same record has already given a probe above.
    const auto p = ipgate::MakeProbe(r);
    benchmark::DoNotOptimize(ipgate::Evaluate(set, *p, now));
  }
  state.SetItemsProcessed(state.iterations());
}

void DefaultRules(benchmark::State& state) {
  // Declared first, so the root exists before the rules are created and is destroyed last.
  test::TempRoot root;
  FirewallRuleSet made;
  CreateDefaultRules(made);
  FirewallRuleSet set;
  LoadRuleSet(set);
  const auto compiled = ipgate::CompileRuleSet(set);
  Run(state, *compiled, Outbound(443, "/usr/bin/curl"), -1);
}
BENCHMARK(DefaultRules);

void ThousandProgramRules(benchmark::State& state) {
  FirewallRuleSet set;
  for (int i = 0; i < 1000; ++i) {
    FirewallRule* rule = AppendRule(set);
    rule->in_use = 1;
    rule->action = kActionPermit;
    rule->protocol = kProtocolTcp;
    rule->direction = kDirectionOutbound;
    rule->threshold = 1;
    const std::string program = "/opt/app" + std::to_string(i) + "/bin/app";
    rule->application = MakeApplicationObject(set, nullptr, "app" + std::to_string(i), program);
    // Rule 999 gets /opt/app999/bin/app and port 1999, the pair that the second case below
    // connects with; port 443 lies below the whole range 1000 to 1999.
    const std::uint32_t port = 1000 + static_cast<std::uint32_t>(i);
    rule->remote_service = MakeServiceObject(set, nullptr, ServiceMakeKind::kSingle, std::to_string(port), {&port, 1});
  }
  const auto compiled = ipgate::CompileRuleSet(set);
  if (state.range(0) == 0) {
    Run(state, *compiled, Outbound(443, "/usr/bin/curl"), -1);  // fits no rule
  } else {
    Run(state, *compiled, Outbound(1999, "/opt/app999/bin/app"), 999);  // the last rule
  }
}
BENCHMARK(ThousandProgramRules)->Arg(0)->Arg(1);

// The case the index cannot narrow: 1,000 rules of remote address ranges
// only, none fitting, so every rule is checked.
void ThousandRangeRules(benchmark::State& state) {
  FirewallRuleSet set;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    FirewallRule* rule = AppendRule(set);
    rule->in_use = 1;
    rule->action = kActionBlock;
    // Protocol and direction admit the measured connection, leaving the address range to exclude
    // it.
    rule->protocol = kProtocolTcpOrUdp;
    rule->direction = kDirectionEither;
    rule->threshold = 1;
    const std::string first = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
    const std::string last = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".9";
    rule->remote_address = MakeAddressObject(set, nullptr, AddressKind::kRange, first, AddressValue::Text(last));
  }
  const auto compiled = ipgate::CompileRuleSet(set);
  Run(state, *compiled, Outbound(443, "/usr/bin/curl"), -1);
}
BENCHMARK(ThousandRangeRules);

}  // namespace
