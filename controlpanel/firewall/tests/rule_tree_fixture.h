// A fresh root per case, with direct registry access below FirewallObjects so
// that tests plant and inspect stored bytes without the code under test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firewall/rule_set.h"
#include "registry/registry.h"
#include "testsupport/temp_root.h"

namespace kestrel::firewall::test {

using Bytes = std::vector<std::uint8_t>;

struct RawValue {
  std::uint32_t type = reg::kNone;
  Bytes bytes;
  bool operator==(const RawValue&) const = default;
};

Bytes Dword(std::uint32_t value);
Bytes Sz(const std::string& text);
Bytes Qword(std::uint64_t value);

class RuleTreeTest : public ::testing::Test {
 protected:
  void TearDown() override { reg::CloseAllHives(); }

  // sub is below FirewallObjects ("" for the tree's own key).
  static void Plant(const std::string& sub, const char* name, std::uint32_t type, const Bytes& bytes);
  static void PlantNumber(const std::string& sub, const char* name, std::uint32_t value);
  static void PlantText(const std::string& sub, const char* name, const std::string& text);
  static void PlantKey(const std::string& sub);
  static std::optional<RawValue> Raw(const std::string& sub, const char* name);
  static std::optional<std::uint32_t> StoredNumber(const std::string& sub, const char* name);
  static std::optional<std::string> StoredText(const std::string& sub, const char* name);
  static bool KeyExists(const std::string& sub);
  static std::vector<std::string> Subkeys(const std::string& sub);
  static std::vector<std::string> ValueNamesOf(const std::string& sub);
  // The whole tree as REGEDIT4 text; empty when there is no tree.
  static std::string Dump();

 private:
  kestrel::test::TempRoot root_;
};

// The rule at position, failing the test when there is none.
FirewallRule* Rule(FirewallRuleSet& set, std::int32_t position);

// Everything a set says, objects expanded into each rule, one line per rule:
// two sets with equal summaries decide every connection alike.
std::string Summary(FirewallRuleSet& set);

// Names of the rules in list order.
std::vector<std::string> RuleNames(FirewallRuleSet& set);

}  // namespace kestrel::firewall::test
