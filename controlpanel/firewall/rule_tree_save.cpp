// Saving: the tree is replaced as a whole. A backup of the old tree (the
// registry's key save, into a private temporary folder) is taken first and
// restored when a write fails, so no half-written tree survives a failure.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "firewall/group_walk.h"
#include "firewall/rule_tree.h"
#include "firewall/tree_names.h"
#include "firewall/tree_write.h"
#include "settings/settings.h"

namespace kestrel::firewall {
namespace {

using settings::ScopeMachine;

std::string ObjectPath(const char* name) { return std::string(tree::kRoot) + '\\' + name; }

std::string Numbered(const char* stem, std::uint32_t n) { return stem + std::to_string(n); }

void AddReference(FirewallRuleSet& set, AddressObject* address) {
  if (address->kind != AddressKind::kGroupRef) {
    ++address->ref_count;
    return;
  }
  WalkGroup(
      set, address->group, [](AddressGroup* group) { ++group->ref_count; },
      [](AddressObject* member) { ++member->ref_count; });
}

bool WriteRule(FirewallRuleSet& set, FirewallRule& rule, std::uint32_t n, TreeWriter& out) {
  const std::string key = std::string(tree::kRoot) + '\\' + tree::kRules + '\\' + Numbered(tree::kRulePrefix, n);
  rule.number = n;
  bool ok = out.Text(key, tree::kRuleDescription, rule.name) && out.Number(key, tree::kRuleNumber, n) &&
            out.Number(key, tree::kRuleInUse, rule.in_use) && out.Number(key, tree::kRuleAction, rule.action) &&
            out.Number(key, tree::kRuleProtocol, rule.protocol) &&
            out.Number(key, tree::kRuleDirection, rule.direction) &&
            out.Number(key, tree::kRuleLogging, rule.logging) &&
            out.Number(key, tree::kRuleLoggingThreshold, rule.threshold);
  if (!ok) return false;
  auto address = [&](const char* value, AddressObject* object) {
    if (!object) return true;
    AddReference(set, object);
    return out.Text(key, value, object->name);
  };
  auto named = [&](const char* value, auto* object) {
    if (!object) return true;
    ++object->ref_count;
    return out.Text(key, value, object->name);
  };
  ok = address(tree::kRuleLocalIPObject, rule.local_address) &&
       named(tree::kRuleLocalServiceObject, rule.local_service) &&
       address(tree::kRuleRemoteIPObject, rule.remote_address) &&
       named(tree::kRuleRemoteServiceObject, rule.remote_service) &&
       named(tree::kRuleApplicationObject, rule.application);
  if (!ok || rule.times.times_set != 1) return ok;
  const std::string times_name = std::string(tree::kActivationTimes) + '\\' + Numbered(tree::kRulePrefix, n);
  const std::string times_key = ObjectPath(times_name.c_str());
  const ActivationTimes& t = rule.times;
  ok = out.Text(key, tree::kRuleActivationTimesObject, times_name.c_str()) &&
       (t.activation == 0 || out.Time(times_key, tree::kFilterActivationTime, t.activation)) &&
       (t.expiration == 0 || out.Time(times_key, tree::kFilterExpirationTime, t.expiration));
  for (int day = 0; ok && day < 7; ++day) {
    const std::string day_name = tree::kDayNames[day];
    ok = out.Time(times_key, (day_name + "BeginTime").c_str(), t.begin[day]) &&
         out.Time(times_key, (day_name + "EndTime").c_str(), t.end[day]);
  }
  return ok;
}

bool WriteNumbers(TreeWriter& out, const std::string& key, const char* stem, const ArenaArray<std::uint32_t>& list) {
  std::uint32_t n = 0;
  for (std::uint32_t value : list) {
    if (!out.Number(key, Numbered(stem, ++n).c_str(), value)) return false;
  }
  return true;
}

bool WriteAddress(TreeWriter& out, const AddressObject& object) {
  const std::string key = ObjectPath(object.name);
  if (!out.Key(key)) return false;
  const bool host = object.kind == AddressKind::kHost || object.kind == AddressKind::kHostList;
  if (host && object.host_name && *object.host_name && !out.Text(key, tree::kIPHostname, object.host_name)) {
    return false;
  }
  switch (object.kind) {
    case AddressKind::kHost:
      return out.Number(key, tree::kIPAddress, object.first);
    case AddressKind::kHostList:
      return WriteNumbers(out, key, tree::kIPAddressList, object.addresses);
    case AddressKind::kRange:
      return out.Number(key, tree::kIPRangeBeginning, object.first) &&
             out.Number(key, tree::kIPRangeEnding, object.second);
    case AddressKind::kNetwork:
      return out.Number(key, tree::kIPNetworkAddress, object.first) &&
             out.Number(key, tree::kIPNetworkMask, object.second);
    case AddressKind::kGroupRef:
      break;
  }
  return true;
}

bool WriteService(TreeWriter& out, const ServiceObject& object) {
  const std::string key = ObjectPath(object.name);
  if (!out.Key(key)) return false;
  if (object.kind == ServiceKind::kList) return WriteNumbers(out, key, tree::kServiceList, object.ports);
  return out.Number(key, tree::kServiceRangeBeginning, object.range_first) &&
         out.Number(key, tree::kServiceRangeEnding, object.range_last);
}

bool WriteApplication(TreeWriter& out, const ApplicationObject& object) {
  const std::string key = ObjectPath(object.name);
  if (!out.Key(key)) return false;
  std::uint32_t n = 0;
  for (const char* path : object.paths) {
    if (!out.Text(key, Numbered(tree::kApplicationList, ++n).c_str(), path)) return false;
  }
  return true;
}

// A group that a rule or another group refers to is kept even without
// resolvable members: dropping it would turn a rule's reference into "any
// address".
bool WriteGroup(TreeWriter& out, const AddressGroup& group) {
  const std::string key = ObjectPath(group.name);
  if (group.ref_count && !out.Key(key)) return false;
  std::uint32_t n = 0;
  for (const GroupMember& member : group.members) {
    const char* name = member.kind == MemberKind::kGroup     ? member.group->name
                       : member.kind == MemberKind::kAddress ? member.address->name
                                                             : nullptr;
    if (name && !out.Text(key, Numbered(tree::kIPGroupList, ++n).c_str(), name)) return false;
  }
  return true;
}

// A private folder for the backup file: made with mode 0700 under a fresh
// name, so no other account can plant or read the file in between.
class BackupFile {
 public:
  BackupFile() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "regXXXXXX").string();
    if (!ec && mkdtemp(pattern.data())) folder_ = pattern;
  }
  ~BackupFile() {
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  BackupFile(const BackupFile&) = delete;
  BackupFile& operator=(const BackupFile&) = delete;

  bool Save(reg::Key key) { return !folder_.empty() && reg::SaveKey(key, file()) == err::kSuccess; }

  // Puts the saved tree back in place of whatever is there now.
  bool Restore() {
    settings::SettingsDeleteTree(ScopeMachine, tree::kRoot);
    reg::Key key = nullptr;
    const std::string path = std::string(settings::SettingsRoot()) + tree::kRoot;
    if (reg::CreateKey(reg::LocalMachine(), path, "GUI Settings", reg::kAllAccess, &key) != err::kSuccess) {
      return false;
    }
    const bool restored = reg::RestoreKey(key, file()) == err::kSuccess;
    reg::CloseKey(key);
    return restored;
  }

 private:
  std::string file() const { return folder_ + "/" + tree::kRoot; }
  std::string folder_;
};

}  // namespace

bool TreeWriter::Number(const std::string& path, const char* name, std::uint32_t value) {
  return settings::SettingsWriteNumber(ScopeMachine, path.c_str(), name, value) != 0;
}

bool TreeWriter::Text(const std::string& path, const char* name, const char* text) {
  return settings::SettingsWriteString(ScopeMachine, path.c_str(), name, text) != 0;
}

bool TreeWriter::Time(const std::string& path, const char* name, std::uint64_t ticks) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(ticks >> (8 * i));
  return settings::SettingsWriteBinary(ScopeMachine, path.c_str(), name, bytes, sizeof bytes) != 0;
}

bool TreeWriter::Key(const std::string& path) {
  return settings::SettingsEnsureKey(ScopeMachine, path.c_str()) != 0;
}

// Every object written gets its key even when it has no values (an empty
// port list, a host without addresses): a reference to a missing key would
// read back as "any".
bool WriteRuleSet(FirewallRuleSet& set, TreeWriter& out) {
  for (AddressObject* object : set.addresses) object->ref_count = 0;
  for (ServiceObject* object : set.services) object->ref_count = 0;
  for (ApplicationObject* object : set.applications) object->ref_count = 0;
  for (AddressGroup* group : set.groups) group->ref_count = 0;

  std::uint32_t n = 0;
  for (FirewallRule* rule : set.rules) {
    if (!rule->name) continue;
    if (!WriteRule(set, *rule, n, out)) return false;
    ++n;
  }
  // Every group is written, so the objects it names must be too, or the
  // group would come back with members that no longer resolve.
  for (AddressGroup* group : set.groups) {
    for (const GroupMember& member : group->members) {
      if (member.kind == MemberKind::kAddress) ++member.address->ref_count;
      if (member.kind == MemberKind::kGroup) ++member.group->ref_count;
    }
  }
  for (AddressObject* object : set.addresses) {
    if (object->ref_count && !WriteAddress(out, *object)) return false;
  }
  for (ServiceObject* object : set.services) {
    if (object->ref_count && !WriteService(out, *object)) return false;
  }
  for (ApplicationObject* object : set.applications) {
    if (object->ref_count && !WriteApplication(out, *object)) return false;
  }
  for (AddressGroup* group : set.groups) {
    if (!WriteGroup(out, *group)) return false;
  }
  return true;
}

bool SaveRuleSet(FirewallRuleSet& set, TreeWriter& writer) {
  if (set.incomplete) return false;
  reg::Key existing = settings::SettingsOpenForEnum(ScopeMachine, tree::kRoot);
  if (!existing) {
    // No tree yet: nothing to back up, and a failure leaves no tree behind.
    const bool written = WriteRuleSet(set, writer);
    if (!written) settings::SettingsDeleteTree(ScopeMachine, tree::kRoot);
    return written;
  }
  BackupFile backup;
  const bool saved = backup.Save(existing);
  settings::SettingsCloseEnum(existing);
  if (!saved) return false;
  // A tree that cannot be deleted whole would mix with the new one.
  const bool written =
      settings::SettingsDeleteTree(ScopeMachine, tree::kRoot) != 0 && WriteRuleSet(set, writer);
  if (!written) backup.Restore();
  return written;
}

bool SaveRuleSet(FirewallRuleSet& set) {
  TreeWriter writer;
  return SaveRuleSet(set, writer);
}

}  // namespace kestrel::firewall
