/*
 * Builds address, service and application objects and enters them in the set's lists. A maker
 * fills a local content record first; then Choose settles whether an object of the same name is
 * overwritten or a new one added, and Place carries that out. Port lists skip Choose and always
 * become new objects. A failed call returns null and leaves the lists as they were, but arena
 * memory it has taken stays taken until the arena is released.
 */
#include "firewall/object_makers.h"

#include <string>

#include "firewall/address_text.h"
#include "firewall/text_cut.h"
#include "firewall/tree_names.h"

namespace kestrel::firewall {
namespace {

constexpr std::uint32_t kMaxPort = 0xFFFF;

// "<category>\<base><suffix>" within the name limit; *cut tells whether base lost bytes.
std::string Compose(std::string_view category, std::string_view base, std::string_view suffix, bool* cut) {
  std::string name(category);
  name += '\\';
  // The suffix is never cut; base gives way to it. Category, backslash and suffix together must
  // stay within kMaxName, or this unsigned subtraction wraps.
  const std::size_t room = tree::kMaxName - name.size() - suffix.size();
  const std::size_t keep = Utf8CutLength(base, room);
  if (cut) *cut = keep < base.size();
  // A backslash separates category from name, so one inside base is replaced: "a\b" ends up as
  // "a_b" after the category.
  for (char c : base.substr(0, keep)) name += c == '\\' ? '_' : c;
  name += suffix;
  return name;
}

// Tries base_1, base_2 and so on until one is free. The suffix survives the name limit, so even a
// cut base yields a different name each time.
template <typename T>
std::string FreeName(const RingList<T>& list, std::string_view category, std::string_view base) {
  for (unsigned i = 1;; ++i) {
    std::string name = Compose(category, base, std::string("_").append(std::to_string(i)), nullptr);
    if (!FindObject(list, name)) return name;
  }
}

// Where a maker puts its object: reuse (an existing object to overwrite) or a new one named name.
template <typename T>
struct Placement {
  T* reuse = nullptr;
  std::string name;
};

// A free name gives a new object, and a name held by current means current is overwritten. If
// another object holds it, that one is shared only when there is no current, the caller allows
// reuse and the name is uncut; otherwise "web" becomes "web_1". A current object under a different
// name is left untouched.
template <typename T>
Placement<T> Choose(const RingList<T>& list, T* current, std::string_view category, std::string_view base,
                    bool reuse_without_current) {
  bool cut = false;
  std::string name = Compose(category, base, "", &cut);
  T* existing = FindObject(list, name);
  if (!existing) return {nullptr, std::move(name)};
  if (existing == current) return {existing, std::move(name)};
  // Two long texts with the same beginning can be cut to the same name, so a cut name is no proof
  // of the same object.
  if (!current && reuse_without_current && !cut) return {existing, std::move(name)};
  return {nullptr, FreeName(list, category, base)};
}

// Puts content (every field but links, name and reference count) into the chosen object.
template <typename T>
T* Place(Arena& arena, RingList<T>& list, const Placement<T>& where, T content) {
  if (where.reuse) {
    // Overwriting in place keeps the object's address, so rules and list neighbours that point to
    // it stay valid and see the new content.
    T* target = where.reuse;
    content.next = target->next;
    content.prev = target->prev;
    content.name = target->name;
    content.ref_count = target->ref_count;
    *target = content;
    return target;
  }
  // Both allocations precede the change to the list, so exhaustion cannot leave a half-made object
  // in it.
  const char* name = arena.CopyText(where.name);
  T* target = name ? arena.New<T>() : nullptr;
  if (!target) return nullptr;
  content.name = name;
  // Making an object does not count as a reference to it.
  content.ref_count = 0;
  *target = content;
  list.Append(target);
  return target;
}

// The part of second that is read depends on kind: address for a host, addresses for a host list,
// text for a range or network. On success base holds the text the name is made from.
bool FillAddress(Arena& arena, AddressKind kind, std::string_view first_text, const AddressValue& second,
                 AddressObject* content, std::string* base) {
  switch (kind) {
    case AddressKind::kHost:
    case AddressKind::kHostList: {
      if (kind == AddressKind::kHost && second.address == 0) return false;
      content->host_name = arena.CopyText(first_text);
      if (!content->host_name) return false;
      content->first = kind == AddressKind::kHost ? second.address : 0;
      if (kind == AddressKind::kHostList) {
        for (std::uint32_t address : second.addresses) {
          // A zero ends the list early: {a, b, 0, c} keeps a and b.
          if (address == 0) break;
          if (!content->addresses.Append(arena, address)) return false;
        }
      }
      *base = first_text;
      return true;
    }
    case AddressKind::kRange:
    case AddressKind::kNetwork:
      if (!ParseDottedAddress(first_text, &content->first) || !ParseDottedAddress(second.text, &content->second)) {
        return false;
      }
      *base = std::string(first_text) + (kind == AddressKind::kRange ? "-" : ":") + std::string(second.text);
      return true;
    // A group reference cannot be made from text, so it is refused.
    case AddressKind::kGroupRef:
      break;
  }
  return false;
}

std::string_view AddressCategory(AddressKind kind) {
  switch (kind) {
    case AddressKind::kRange:
      return tree::kRanges;
    case AddressKind::kNetwork:
      return tree::kNetworks;
    default:
      return tree::kHosts;
  }
}

}  // namespace

AddressObject* MakeAddressObject(FirewallRuleSet& set, AddressObject* current, AddressKind kind,
                                 std::string_view first_text, const AddressValue& second) {
  if (first_text.empty()) return nullptr;
  AddressObject content{};
  content.kind = kind;
  std::string base;
  if (!FillAddress(set.arena, kind, first_text, second, &content, &base)) return nullptr;
  return Place(set.arena, set.addresses, Choose(set.addresses, current, AddressCategory(kind), base, true), content);
}

ServiceObject* MakeServiceObject(FirewallRuleSet& set, ServiceObject* current, ServiceMakeKind kind,
                                 std::string_view name_text, std::span<const std::uint32_t> ports,
                                 std::uint32_t last_port) {
  if (ports.empty()) return nullptr;
  // All ports are checked before any arena memory is used.
  for (std::uint32_t port : ports) {
    if (port > kMaxPort) return nullptr;
  }
  ServiceObject content{};
  Placement<ServiceObject> where;
  switch (kind) {
    case ServiceMakeKind::kSingle:
      if (name_text.empty()) return nullptr;
      content.kind = ServiceKind::kList;
      // Further ports are ignored for this kind.
      if (!content.ports.Append(set.arena, ports[0])) return nullptr;
      where = Choose(set.services, current, tree::kServices, name_text, true);
      break;
    case ServiceMakeKind::kList:
      content.kind = ServiceKind::kList;
      for (std::uint32_t port : ports) {
        if (!content.ports.Append(set.arena, port)) return nullptr;
      }
      // Takes the lowest free number, without regard to current or name_text: with "List 0" and
      // "List 1" present, the result is "List 2".
      for (unsigned k = 0; where.name.empty(); ++k) {
        std::string name = Compose(tree::kServices, "List " + std::to_string(k), "", nullptr);
        if (!FindObject(set.services, name)) where.name = std::move(name);
      }
      break;
    case ServiceMakeKind::kRange:
      if (last_port > kMaxPort) return nullptr;
      content.kind = ServiceKind::kRange;
      // Neither cast loses bits, as both ports have been checked against kMaxPort.
      content.range_first = static_cast<std::uint16_t>(ports[0]);
      content.range_last = static_cast<std::uint16_t>(last_port);
      where = Choose(set.services, current, tree::kServices,
                     std::to_string(ports[0]) + " - " + std::to_string(last_port), true);
      break;
  }
  return Place(set.arena, set.services, where, content);
}

ApplicationObject* MakeApplicationObject(FirewallRuleSet& set, ApplicationObject* current,
                                         std::string_view display_name, std::string_view path) {
  if (display_name.empty() || path.empty() || path.size() > tree::kMaxPath) return nullptr;
  ApplicationObject content{};
  const char* copy = set.arena.CopyText(path);
  if (!copy || !content.paths.Append(set.arena, copy)) return nullptr;
  // Reuse is off because an equal display name may belong to another path: unless current holds
  // the name, the new object gets a numbered one.
  return Place(set.arena, set.applications,
               Choose(set.applications, current, tree::kApplications, display_name, false), content);
}

}  // namespace kestrel::firewall
