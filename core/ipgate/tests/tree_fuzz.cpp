// Fuzz entry for the engine's loader: the input is a program that writes an
// arbitrary "FirewallObjects" tree (any key, known and unknown value names,
// any value type and content, references between objects, cycles); the tree
// is then loaded, compiled and evaluated against a few connections.
//
// Each step of the program: category, object number, value choice, type,
// then the data (4 bytes for a number, a length byte and bytes otherwise).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "firewall/rule_tree.h"
#include "firewall/tree_names.h"
#include "ipgate/rule_eval.h"
#include "settings/settings.h"
#include "testsupport/temp_root.h"

namespace {

using namespace kestrel;
using namespace kestrel::firewall::tree;

// A category byte selects an entry modulo the eight here, so adding or reordering entries changes
// which tree a saved input builds.
constexpr const char* kCategories[] = {kRules, kHosts, kRanges, kNetworks, kGroups, kServices, kApplications,
                                       kActivationTimes};
constexpr const char* kValueNames[] = {
    kRuleDescription,   kRuleNumber,         kRuleInUse,          kRuleAction,
    kRuleProtocol,      kRuleDirection,      kRuleLogging,        kRuleLoggingThreshold,
    kRuleLocalIPObject, kRuleLocalServiceObject, kRuleRemoteIPObject, kRuleRemoteServiceObject,
    kRuleApplicationObject, kRuleActivationTimesObject, kIPHostname, kIPAddress,
    kIPRangeBeginning,  kIPRangeEnding,      kIPNetworkAddress,   kIPNetworkMask,
    kServiceRangeBeginning, kServiceRangeEnding, kFilterActivationTime, kFilterExpirationTime,
    "MonBeginTime",     "MonEndTime",        "WedBeginTime",      "WedEndTime"};
constexpr const char* kListNames[] = {kIPAddressList, kIPGroupList, kServiceList, kApplicationList};

// Past the end, Byte gives 0 and Bytes a shorter string, so a step cut off by the end of the input
// still completes.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool more() const { return p_ < end_; }
  std::uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  std::string Bytes(std::size_t n) {
    std::string out;
    while (n-- && p_ < end_) out.push_back(static_cast<char>(*p_++));
    return out;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// Only six numbers exist per category, so references often meet objects written by other steps, or
// the referring object itself. Category 9 with number 8 gives kHosts (9 % 8 = 1) and "o2" (8 % 6 =
// 2). The == compares pointers, which works because c was copied from those same constants.
std::string ObjectName(std::uint8_t category, std::uint8_t number) {
  const char* c = kCategories[category % std::size(kCategories)];
  return std::string(c) + "\\" + (c == kRules || c == kActivationTimes ? kRulePrefix : "o") +
         std::to_string(number % 6);
}

void Step(Input& in) {
  // Read in its own statement: two Byte calls among the arguments of one call would have no fixed
  // order, and an input could then mean different trees.
  const std::uint8_t category = in.Byte();
  const std::string key = std::string(kRoot) + "\\" + ObjectName(category, in.Byte());
  const std::uint8_t choice = in.Byte();
  std::string name;
  if (choice < 128) {
    name = kValueNames[choice % std::size(kValueNames)];
  } else {
    // Numbered list values, suffix 1 to 5: choice 131 gives kApplicationList (131 % 4 = 3) with
    // suffix 2 (1 + 131 % 5).
    name = std::string(kListNames[choice % std::size(kListNames)]) + std::to_string(1 + choice % 5);
  }
  // The type is drawn independently of the name, so a number can land under a name meant for text
  // and the reverse.
  switch (in.Byte() % 4) {
    case 0: {  // a number
      std::uint32_t v = 0;
      // Most significant byte first: 00 00 01 02 becomes 258.
      for (int i = 0; i < 4; ++i) v = v << 8 | in.Byte();
      settings::SettingsWriteNumber(settings::ScopeMachine, key.c_str(), name.c_str(), v);
      break;
    }
    case 1: {  // a reference to some object
      const std::uint8_t target = in.Byte();
      const std::string text = ObjectName(target, in.Byte());
      settings::SettingsWriteString(settings::ScopeMachine, key.c_str(), name.c_str(), text.c_str());
      break;
    }
    case 2: {  // any text
      const std::string text = in.Bytes(in.Byte());
      settings::SettingsWriteString(settings::ScopeMachine, key.c_str(), name.c_str(), text.c_str());
      break;
    }
    default: {  // any bytes
      const std::string bytes = in.Bytes(in.Byte() % 16);
      settings::SettingsWriteBinary(settings::ScopeMachine, key.c_str(), name.c_str(), bytes.data(),
                                    static_cast<std::uint32_t>(bytes.size()));
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static test::TempRoot root;
  // The root is static and outlives a run; without this an input would see values left by the one
  // before.
  settings::SettingsDeleteTree(settings::ScopeMachine, kRoot);
  Input in(data, size);
  for (int steps = 0; in.more() && steps < 200; ++steps) Step(in);

  firewall::FirewallRuleSet set;
  firewall::LoadRuleSet(set);
  const auto compiled = ipgate::CompileRuleSet(set);
  // Compiled rules may be fewer than the total but not more; the trap turns a breach into a crash
  // that the fuzzer reports.
  if (compiled->rules.size() > static_cast<std::size_t>(compiled->total)) __builtin_trap();
  const std::uint32_t protocols[] = {1, 6, 17};
  for (std::uint32_t protocol : protocols) {
    for (std::uint32_t direction = 1; direction <= 2; ++direction) {
      fwfilter::ConnectionRecord r{};
      r.size = fwfilter::kConnectionRecordSize;
      r.protocol = protocol;
      r.direction = direction;
      r.local_address = 0x0200000A;
      r.remote_address = 0x0100007F;
      r.local_port = 80;
      r.remote_port = 8;
      const auto probe = ipgate::MakeProbe(r);
      const ipgate::Decision d = ipgate::Evaluate(*compiled, *probe, ipgate::CurrentMoment());
      // A nonzero action must come with a position from 0 to total - 1; with action 0 the position
      // is not checked.
      if (d.action != 0 && (d.position < 0 || d.position >= compiled->total)) __builtin_trap();
    }
  }
  return 0;
}
