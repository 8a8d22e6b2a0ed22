/*
 * Plants and reads raw registry values under one fixed tree path, and turns a rule set into text
 * for comparison. The Plant helpers build the bytes by hand, and the Stored helpers go through Raw
 * and give no value when the type or form is not the expected one. Each key is opened for a single
 * operation and closed again, so no handle passes from one helper to the next. Summary follows
 * each rule's pointers and writes out the objects behind them.
 */
#include "firewall/tests/rule_tree_fixture.h"

#include <sstream>

#include "firewall/address_text.h"
#include "registry/regtext.h"

namespace kestrel::firewall::test {
namespace {

const std::string kTreePath = "Software\\ZVN\\VEX\\FirewallObjects";

// An empty sub must give the tree's own path without a trailing backslash.
std::string FullPath(const std::string& sub) { return sub.empty() ? kTreePath : kTreePath + "\\" + sub; }

// Declared ahead because addresses and groups can hold each other, so the two functions call each
// other.
void PutAddress(std::ostream& out, const AddressObject* object, int depth);

void PutGroup(std::ostream& out, const AddressGroup* group, int depth) {
  out << group->name << "{";
  // Cycles are cut off at a fixed depth; the summary only has to tell sets apart.
  for (const GroupMember& member : group->members) {
    // Nothing is printed for a missing member, not even the separator. A group therefore reads the
    // same before a save, which drops such members, and after it.
    if (member.kind == MemberKind::kUnresolved) continue;
    if (member.kind == MemberKind::kAddress) PutAddress(out, member.address, depth + 1);
    if (member.kind == MemberKind::kGroup) {
      // A group that is its own direct member is written out at depths 0 to 4, five times in all,
      // and then just by name.
      if (depth < 4) PutGroup(out, member.group, depth + 1);
      else out << member.group->name;
    }
    out << ";";
  }
  out << "}";
}

void PutAddress(std::ostream& out, const AddressObject* object, int depth) {
  if (!object) {
    out << "any";
    return;
  }
  out << object->name << "=" << static_cast<int>(object->kind) << ":";
  switch (object->kind) {
    case AddressKind::kHost:
      // Streaming a null char pointer is undefined, so a host without a name prints as empty text.
      out << (object->host_name ? object->host_name : "") << "/" << DottedAddress(object->first);
      break;
    case AddressKind::kHostList:
      out << (object->host_name ? object->host_name : "");
      for (std::uint32_t address : object->addresses) out << "/" << DottedAddress(address);
      break;
    case AddressKind::kRange:
    case AddressKind::kNetwork:
      // Both kinds keep their pair in first and second, the end of a range or the mask of a
      // network in the latter; the kind number printed above tells them apart.
      out << DottedAddress(object->first) << "/" << DottedAddress(object->second);
      break;
    case AddressKind::kGroupRef:
      PutGroup(out, object->group, depth);
      break;
  }
}

void PutService(std::ostream& out, const ServiceObject* object) {
  if (!object) {
    out << "any";
    return;
  }
  out << object->name << "=";
  if (object->kind == ServiceKind::kList) {
    // A list prints as "137,138," and a range as "1024-2048", so even a list of one port does not
    // look like a range.
    for (std::uint32_t port : object->ports) out << port << ",";
  } else {
    out << object->range_first << "-" << object->range_last;
  }
}

}  // namespace

std::string Summary(FirewallRuleSet& set) {
  std::ostringstream out;
  for (FirewallRule* rule : set.rules) {
    out << (rule->name ? rule->name : "(unnamed)") << " use=" << rule->in_use << " act=" << rule->action
        << " proto=" << rule->protocol << " dir=" << rule->direction << " log=" << rule->logging
        << " thr=" << rule->threshold << " la=";
    PutAddress(out, rule->local_address, 0);
    out << " ls=";
    PutService(out, rule->local_service);
    out << " ra=";
    PutAddress(out, rule->remote_address, 0);
    out << " rs=";
    PutService(out, rule->remote_service);
    out << " app=";
    if (rule->application) {
      out << rule->application->name << "=";
      for (const char* path : rule->application->paths) out << path << ",";
    } else {
      out << "any";
    }
    const ActivationTimes& t = rule->times;
    out << " times=" << t.times_set;
    // With times_set at zero the remaining time fields are left out, so stray values in them do
    // not make two sets differ.
    if (t.times_set) {
      out << ":" << t.activation << "," << t.expiration;
      for (int day = 0; day < 7; ++day) out << "," << t.begin[day] << "-" << t.end[day];
    }
    out << "\n";
  }
  return out.str();
}

Bytes Dword(std::uint32_t value) {
  // The shifts put the lowest byte first whatever the host's byte order: 0x1FFFF becomes FF FF 01
  // 00.
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

Bytes Sz(const std::string& text) {
  Bytes bytes(text.begin(), text.end());
  // The stored size of a string value includes its terminating zero, so "ab" takes three bytes.
  bytes.push_back(0);
  return bytes;
}

Bytes Qword(std::uint64_t value) {
  Bytes bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return bytes;
}

void RuleTreeTest::Plant(const std::string& sub, const char* name, std::uint32_t type, const Bytes& bytes) {
  reg::Key key = nullptr;
  ASSERT_EQ(reg::CreateKey(reg::LocalMachine(), FullPath(sub), "", reg::kAllAccess, &key), err::kSuccess) << sub;
  // An empty vector may return a null data pointer, so a real byte is passed along with the size
  // of 0.
  const std::uint8_t empty = 0;
  EXPECT_EQ(reg::SetValue(key, name, type, bytes.empty() ? &empty : bytes.data(),
                          static_cast<std::uint32_t>(bytes.size())),
            err::kSuccess);
  reg::CloseKey(key);
}

void RuleTreeTest::PlantNumber(const std::string& sub, const char* name, std::uint32_t value) {
  Plant(sub, name, reg::kDword, Dword(value));
}

void RuleTreeTest::PlantText(const std::string& sub, const char* name, const std::string& text) {
  Plant(sub, name, reg::kSz, Sz(text));
}

void RuleTreeTest::PlantKey(const std::string& sub) {
  reg::Key key = nullptr;
  ASSERT_EQ(reg::CreateKey(reg::LocalMachine(), FullPath(sub), "", reg::kAllAccess, &key), err::kSuccess);
  reg::CloseKey(key);
}

std::optional<RawValue> RuleTreeTest::Raw(const std::string& sub, const char* name) {
  reg::Key key = nullptr;
  if (reg::OpenKey(reg::LocalMachine(), FullPath(sub), reg::kRead, &key) != err::kSuccess) return std::nullopt;
  RawValue value;
  std::uint32_t size = 0;
  std::optional<RawValue> result;
  // The first call passes no buffer and only learns the size; the second fetches the bytes. A
  // failure in either leaves the result empty, and the key is still closed.
  if (reg::QueryValue(key, name, &value.type, nullptr, &size) == err::kSuccess) {
    value.bytes.resize(size);
    if (reg::QueryValue(key, name, &value.type, value.bytes.data(), &size) == err::kSuccess) result = value;
  }
  reg::CloseKey(key);
  return result;
}

std::optional<std::uint32_t> RuleTreeTest::StoredNumber(const std::string& sub, const char* name) {
  const auto raw = Raw(sub, name);
  // The size check must come first, since the next line reads four bytes by index.
  if (!raw || raw->type != reg::kDword || raw->bytes.size() != 4) return std::nullopt;
  // A byte is promoted to int before a shift, and a top byte of 0x80 or more shifted by 24 would
  // not fit there, so that byte is made unsigned first.
  return raw->bytes[0] | raw->bytes[1] << 8 | raw->bytes[2] << 16 | std::uint32_t{raw->bytes[3]} << 24;
}

std::optional<std::string> RuleTreeTest::StoredText(const std::string& sub, const char* name) {
  const auto raw = Raw(sub, name);
  if (!raw || raw->type != reg::kSz || raw->bytes.empty() || raw->bytes.back() != 0) return std::nullopt;
  // Only the final zero is cut off. A zero inside the text stays in the result and makes a
  // comparison fail.
  return std::string(raw->bytes.begin(), raw->bytes.end() - 1);
}

bool RuleTreeTest::KeyExists(const std::string& sub) {
  reg::Key key = nullptr;
  if (reg::OpenKey(reg::LocalMachine(), FullPath(sub), reg::kRead, &key) != err::kSuccess) return false;
  reg::CloseKey(key);
  return true;
}

namespace {

// The names that enumerate(key, index, buffer, size) gives for index 0, 1, 2 ...
template <typename Enumerate>
std::vector<std::string> NamesOf(const std::string& full_path, Enumerate enumerate) {
  std::vector<std::string> names;
  reg::Key key = nullptr;
  if (reg::OpenKey(reg::LocalMachine(), full_path, reg::kRead, &key) != err::kSuccess) return names;
  char name[512];
  for (std::uint32_t i = 0;; ++i) {
    // The call gets a pointer to size and may write the name's length there, so the full buffer
    // size is set again for each name.
    std::uint32_t size = sizeof name;
    // Any result other than success ends the list, not just running out of names.
    if (enumerate(key, i, name, &size) != err::kSuccess) break;
    names.emplace_back(name);
  }
  reg::CloseKey(key);
  return names;
}

}  // namespace

std::vector<std::string> RuleTreeTest::Subkeys(const std::string& sub) {
  return NamesOf(FullPath(sub), [](reg::Key k, std::uint32_t i, char* n, std::uint32_t* size) {
    return reg::EnumKey(k, i, n, size);
  });
}

std::vector<std::string> RuleTreeTest::ValueNamesOf(const std::string& sub) {
  return NamesOf(FullPath(sub), [](reg::Key k, std::uint32_t i, char* n, std::uint32_t* size) {
    return reg::EnumValue(k, i, n, size);
  });
}

std::string RuleTreeTest::Dump() {
  reg::Key key = nullptr;
  if (reg::OpenKey(reg::LocalMachine(), kTreePath, reg::kRead, &key) != err::kSuccess) return "";
  std::string text;
  EXPECT_EQ(reg::ExportRegText(key, &text), err::kSuccess);
  reg::CloseKey(key);
  return text;
}

FirewallRule* Rule(FirewallRuleSet& set, std::int32_t position) {
  FirewallRule* rule = nullptr;
  // A fatal assertion needs a function that returns void, so a miss is recorded here and the
  // caller gets null.
  EXPECT_TRUE(RuleAt(set, position, &rule)) << "no rule at " << position;
  return rule;
}

std::vector<std::string> RuleNames(FirewallRuleSet& set) {
  std::vector<std::string> names;
  // A string cannot be built from a null pointer, so an unnamed rule gives empty text and still
  // holds its place in the order.
  for (FirewallRule* rule : set.rules) names.emplace_back(rule->name ? rule->name : "");
  return names;
}

}  // namespace kestrel::firewall::test
