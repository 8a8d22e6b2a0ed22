// Writing the rule tree, one value at a time, stopping at the first failure.
// The writer is an interface so that tests can fail any single write and
// reach every path of a save that breaks off.
#pragma once
#include <cstdint>
#include <string>

#include "firewall/rule_set.h"

namespace kestrel::firewall {

class TreeWriter {
 public:
  virtual ~TreeWriter() = default;

  // Each writes one value at the settings path (machine scope), creating the key.
  virtual bool Number(const std::string& path, const char* name, std::uint32_t value);
  virtual bool Text(const std::string& path, const char* name, const char* text);
  // 8 bytes REG_BINARY, little-endian.
  virtual bool Time(const std::string& path, const char* name, std::uint64_t ticks);
  // Creates the key, so that an object without values is still found.
  virtual bool Key(const std::string& path);
};

// Writes the set into an emptied tree; false at the first write that fails.
bool WriteRuleSet(FirewallRuleSet& set, TreeWriter& writer);

// SaveRuleSet with the given writer.
bool SaveRuleSet(FirewallRuleSet& set, TreeWriter& writer);

}  // namespace kestrel::firewall
