// Loading: objects first (addresses, services, applications, groups), then the
// rules that refer to them by name, then a stable sort by rule number.
#include <algorithm>
#include <string>
#include <vector>

#include "firewall/rule_tree.h"
#include "firewall/tree_names.h"
#include "firewall/tree_read.h"

namespace kestrel::firewall {
namespace {

// Builds the registry path of a category below the tree root; object names leave the root out,
// since rules and groups refer to them as category, backslash, subkey.
std::string Category(const char* category) { return std::string(tree::kRoot) + '\\' + category; }

// Loads one category; every arena failure marks the set incomplete.
class Loader {
 public:
  explicit Loader(FirewallRuleSet& set) : set_(set) {}

  void Addresses(const char* category, AddressKind kind) {
    for (const std::string& sub : SubkeyNames(Category(category), tree::kMaxName)) {
      const std::string name = std::string(category) + '\\' + sub;
      const KeyReader key(std::string(tree::kRoot) + '\\' + name);
      AddressObject* object = New<AddressObject>(name);
      // An object that cannot be allocated is skipped and the loop goes on; New has already marked
      // the set incomplete, so SaveRuleSet will refuse it.
      if (!object) continue;
      object->kind = kind;
      switch (kind) {
        case AddressKind::kHost: {
          object->host_name = Text(key.Text(tree::kIPHostname, tree::kMaxName));
          object->first = key.Number(tree::kIPAddress, 0);
          // A non-zero single address settles the kind as kHost. Zero, which is also the default
          // for a missing value, means the host is read as a numbered list instead, possibly an
          // empty one.
          if (object->first != 0) break;
          object->kind = AddressKind::kHostList;
          // Numbering starts at 1, as WriteNumbers writes it, and the first missing or zero entry
          // ends the list: with entries 1, 2 and 4 present, 3 reads as 0 and 4 is not reached.
          for (std::uint32_t n = 1;; ++n) {
            const std::uint32_t address = key.Number((tree::kIPAddressList + std::to_string(n)).c_str(), 0);
            if (address == 0) break;
            if (!Check(object->addresses.Append(set_.arena, address))) break;
          }
          break;
        }
        case AddressKind::kRange:
          object->first = key.Number(tree::kIPRangeBeginning, 0);
          object->second = key.Number(tree::kIPRangeEnding, 0);
          break;
        default:
          object->first = key.Number(tree::kIPNetworkAddress, 0);
          object->second = key.Number(tree::kIPNetworkMask, 0);
          break;
      }
      set_.addresses.Append(object);
    }
  }

  void Services() {
    for (const std::string& sub : SubkeyNames(Category(tree::kServices), tree::kMaxName)) {
      const std::string name = std::string(tree::kServices) + '\\' + sub;
      const std::string path = std::string(tree::kRoot) + '\\' + name;
      const KeyReader key(path);
      ServiceObject* object = New<ServiceObject>(name);
      if (!object) continue;
      // A missing beginning reads as the marker 0xFFFF: the key is a port list.
      const std::uint32_t beginning = key.Number(tree::kServiceRangeBeginning, 0xFFFFFFFF);
      // Only the low 16 bits decide. The default 0xFFFFFFFF masks to 0xFFFF and selects the port
      // list, while a stored 0x1F90 masks to itself and starts a range at 8080.
      if ((beginning & 0xFFFF) == 0xFFFF) {
        object->kind = ServiceKind::kList;
        // Value names are not checked: each value under the key becomes a port, in enumeration
        // order, and one that does not read as a number counts as 0.
        for (const std::string& value : ValueNames(path)) {
          if (!Check(object->ports.Append(set_.arena, key.Number(value.c_str(), 0)))) break;
        }
      } else {
        object->kind = ServiceKind::kRange;
        object->range_first = static_cast<std::uint16_t>(beginning);
        object->range_last = static_cast<std::uint16_t>(key.Number(tree::kServiceRangeEnding, 0));
      }
      set_.services.Append(object);
    }
  }

  void Applications() {
    for (const std::string& sub : SubkeyNames(Category(tree::kApplications), tree::kMaxName)) {
      const std::string name = std::string(tree::kApplications) + '\\' + sub;
      const std::string path = std::string(tree::kRoot) + '\\' + name;
      const KeyReader key(path);
      ApplicationObject* object = New<ApplicationObject>(name);
      if (!object) continue;
      for (const std::string& value : ValueNames(path)) {
        // The text read from the registry is a temporary, so the arena copy is what the object
        // keeps. An unreadable value becomes an empty path, and a failed copy stops the loop
        // before a null pointer can be appended.
        const char* text = set_.arena.CopyText(key.Text(value.c_str(), tree::kMaxPath).value_or(""));
        if (!Check(text && object->paths.Append(set_.arena, text))) break;
      }
      set_.applications.Append(object);
    }
  }

  // Every group exists before any member is resolved, so groups can name each other.
  void Groups() {
    for (const std::string& sub : SubkeyNames(Category(tree::kGroups), tree::kMaxName)) {
      AddressGroup* group = New<AddressGroup>(std::string(tree::kGroups) + '\\' + sub);
      if (group) set_.groups.Append(group);
    }
    for (AddressGroup* group : set_.groups) {
      const std::string path = std::string(tree::kRoot) + '\\' + group->name;
      const KeyReader key(path);
      for (const std::string& value : ValueNames(path)) {
        // Starts as kUnresolved with null pointers. A member whose text is missing or names no
        // loaded object is still appended in that state, and WriteGroup passes over it when
        // saving.
        GroupMember member{};
        if (const auto text = key.Text(value.c_str(), tree::kMaxName)) {
          if (text->find(tree::kGroups) != std::string::npos) {
            member.group = FindObject(set_.groups, *text);
            if (member.group) member.kind = MemberKind::kGroup;
          } else {
            member.address = FindObject(set_.addresses, *text);
            if (member.address) member.kind = MemberKind::kAddress;
          }
        }
        if (!Check(group->members.Append(set_.arena, member))) break;
      }
    }
  }

  // False when the rules key cannot be opened.
  bool Rules() {
    const std::string rules_path = Category(tree::kRules);
    if (!KeyReader(rules_path).open()) return false;
    for (const std::string& sub : SubkeyNames(rules_path, tree::kMaxName)) {
      // The rule is linked and counted before any value is read, so a failure further down has to
      // take it out again with DeleteRule.
      FirewallRule* rule = AppendRule(set_);
      if (!Check(rule != nullptr)) break;
      const KeyReader key(rules_path + '\\' + sub);
      // Falls back to the subkey's own name when there is no description, because WriteRuleSet
      // leaves out rules whose name is null.
      rule->name = set_.arena.CopyText(key.Text(tree::kRuleDescription, tree::kMaxRuleName).value_or(sub));
      if (!Check(rule->name != nullptr)) {
        DeleteRule(set_, rule);
        break;
      }
      // The defaults make a rule with missing values in use, with action ignore, for TCP or UDP in
      // either direction, without logging and with a threshold of 1.
      rule->number = key.Number(tree::kRuleNumber, 0);
      rule->in_use = static_cast<std::uint16_t>(key.Number(tree::kRuleInUse, 1));
      rule->action = static_cast<std::uint16_t>(key.Number(tree::kRuleAction, kActionIgnore));
      rule->protocol = static_cast<std::uint16_t>(key.Number(tree::kRuleProtocol, kProtocolTcpOrUdp));
      rule->direction = static_cast<std::uint16_t>(key.Number(tree::kRuleDirection, kDirectionEither));
      rule->logging = static_cast<std::uint16_t>(key.Number(tree::kRuleLogging, 0));
      rule->threshold = key.Number(tree::kRuleLoggingThreshold, 1);
      rule->local_address = AddressRef(key.Text(tree::kRuleLocalIPObject, tree::kMaxName));
      rule->remote_address = AddressRef(key.Text(tree::kRuleRemoteIPObject, tree::kMaxName));
      rule->local_service = Ref(set_.services, key.Text(tree::kRuleLocalServiceObject, tree::kMaxName));
      rule->remote_service = Ref(set_.services, key.Text(tree::kRuleRemoteServiceObject, tree::kMaxName));
      rule->application = Ref(set_.applications, key.Text(tree::kRuleApplicationObject, tree::kMaxName));
      // Without a reference the times stay zeroed from AppendRule, so times_set is 0 and the rule
      // has no time limits.
      if (const auto times = key.Text(tree::kRuleActivationTimesObject, tree::kMaxName)) ReadTimes(*times, rule);
    }
    // Also reached when memory ran out partway; only the set's incomplete flag tells a full load
    // from a partial one.
    return true;
  }

 private:
  // Passes its argument through, so callers can test an allocation and record its failure in one
  // expression. The flag is only ever set here; FreeRuleSet clears it.
  bool Check(bool allocated) {
    if (!allocated) set_.incomplete = true;
    return allocated;
  }

  // Copies the name before making the record, so every object returned has a name, which
  // FindObject relies on when it compares. The object is not yet in any list; the caller links it.
  template <typename T>
  T* New(const std::string& name) {
    const char* copy = set_.arena.CopyText(name);
    T* object = copy ? set_.arena.New<T>() : nullptr;
    if (!Check(object != nullptr)) return nullptr;
    object->name = copy;
    return object;
  }

  // An empty or missing text is none.
  const char* Text(const std::optional<std::string>& text) {
    if (!text || text->empty()) return nullptr;
    const char* copy = set_.arena.CopyText(*text);
    // Null then has two meanings for the caller, no text or no memory, and only the second marks
    // the set incomplete.
    Check(copy != nullptr);
    return copy;
  }

  // A missing name and a name that matches nothing both give null, which a rule treats as any.
  // Neither counts as a failed load.
  template <typename T>
  T* Ref(const RingList<T>& list, const std::optional<std::string>& name) {
    return name ? FindObject(list, *name) : nullptr;
  }

  // A group found by the reference gets an unlisted address object of kind
  // kGroupRef, named by the reference text.
  AddressObject* AddressRef(const std::optional<std::string>& name) {
    if (!name) return nullptr;
    // Listed addresses are searched first, so an address object wins over a group of the same
    // name.
    if (AddressObject* object = FindObject(set_.addresses, *name)) return object;
    AddressGroup* group = FindObject(set_.groups, *name);
    if (!group) return nullptr;
    // Each reference to a group gets its own record. Being unlisted, it is not found by later
    // lookups nor written as an address; WriteRule writes its name back as the reference and
    // counts the group's members through WalkGroup.
    AddressObject* object = New<AddressObject>(*name);
    if (!object) return nullptr;
    object->kind = AddressKind::kGroupRef;
    object->group = group;
    return object;
  }

  void ReadTimes(const std::string& reference, FirewallRule* rule) {
    const KeyReader key(std::string(tree::kRoot) + '\\' + reference);
    ActivationTimes& t = rule->times;
    t = {};
    t.activation = key.Time(tree::kFilterActivationTime);
    t.expiration = key.Time(tree::kFilterExpirationTime);
    bool any = t.activation != 0 || t.expiration != 0;
    for (int day = 0; day < 7; ++day) {
      const std::string day_name = tree::kDayNames[day];
      t.begin[day] = key.Time((day_name + "BeginTime").c_str());
      t.end[day] = key.Time((day_name + "EndTime").c_str());
      any = any || t.begin[day] != 0 || t.end[day] != 0;
    }
    // The flag is derived here rather than read, and WriteRule stores times only when it is 1. A
    // Monday with begin and end both 10,000,000 (one second, meaning never) sets it; all zeros
    // leave it 0.
    t.times_set = any ? 1 : 0;
  }

  FirewallRuleSet& set_;
};

// Stable: rules of equal number keep their enumeration order.
void SortByNumber(FirewallRuleSet& set) {
  // The ring offers no random access for sorting, so its pointers are gathered in a vector first;
  // the records themselves do not move in the arena.
  std::vector<FirewallRule*> order;
  for (FirewallRule* rule : set.rules) order.push_back(rule);
  std::stable_sort(order.begin(), order.end(),
                   [](const FirewallRule* a, const FirewallRule* b) { return a->number < b->number; });
  // Drops only the head pointer. Append then rewrites both links of each rule, so the old ones do
  // not matter. Rules numbered 2, 0, 2 come out as 0, 2, 2, and the count stays as it was.
  set.rules = {};
  for (FirewallRule* rule : order) set.rules.Append(rule);
}

}  // namespace

bool LoadRuleSet(FirewallRuleSet& set) {
  // Releases the arena, so pointers to rules or objects from before the load must not be used
  // afterwards.
  FreeRuleSet(set);
  Loader loader(set);
  // The order matters: groups look up their members among the loaded addresses, and rules look up
  // all four kinds of object. Anything loaded after its users would leave their references
  // unresolved.
  loader.Addresses(tree::kHosts, AddressKind::kHost);
  loader.Addresses(tree::kRanges, AddressKind::kRange);
  loader.Addresses(tree::kNetworks, AddressKind::kNetwork);
  loader.Services();
  loader.Applications();
  loader.Groups();
  const bool found = loader.Rules();
  SortByNumber(set);
  return found;
}

}  // namespace kestrel::firewall
