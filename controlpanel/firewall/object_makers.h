// The makers of named objects, used by the rule editor, the rule assistant
// and the default rules. Each builds the object's name, looks it up, and then
// reuses, renames or creates as described per maker. Null is the failure
// result: the arena is exhausted, or the input cannot make a sound object
// (an empty name, an address text that is not a dotted quad, a port above
// 65535, a host with address 0, a path too long to be read back).
//
// Names are "<category>\<text>". A backslash in the text becomes "_" so that
// the text cannot add key levels, and a name is cut (on a character
// boundary) to the tree's name limit, so that every name reads back. A name
// that had to be cut is never taken for another object's.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "firewall/rule_set.h"

namespace kestrel::firewall {

// The second value of MakeAddressObject, by kind: kHost the address, kHostList
// the addresses (a zero ends the list), kRange the last address text, kNetwork
// the mask text.
struct AddressValue {
  std::uint32_t address = 0;
  std::span<const std::uint32_t> addresses;
  std::string_view text;

  static AddressValue Address(std::uint32_t address) {
    AddressValue value;
    value.address = address;
    return value;
  }
  static AddressValue Addresses(std::span<const std::uint32_t> addresses) {
    AddressValue value;
    value.addresses = addresses;
    return value;
  }
  static AddressValue Text(std::string_view text) {
    AddressValue value;
    value.text = text;
    return value;
  }
};

// kHost and kHostList: IPHosts\<first_text>, first_text becoming the host
// name. kRange: IPRanges\<first>-<last>. kNetwork: IPNetworks\<address>:<mask>.
// A name held by another object than current makes a new object under the
// first free name "<name>_1", "<name>_2" ...; the object of that name is
// reused and overwritten when it is current, or when no current is given.
AddressObject* MakeAddressObject(FirewallRuleSet& set, AddressObject* current, AddressKind kind,
                                 std::string_view first_text, const AddressValue& second);

enum class ServiceMakeKind { kSingle = 0, kList = 1, kRange = 2 };

// kSingle: Services\<name_text>, a port list holding ports[0]; reuse as for
// addresses. kList: Services\List <k> with the smallest free k, always a new
// object holding all of ports. kRange: Services\<first> - <last> from
// ports[0] and last_port; reuse as for addresses.
ServiceObject* MakeServiceObject(FirewallRuleSet& set, ServiceObject* current, ServiceMakeKind kind,
                                 std::string_view name_text, std::span<const std::uint32_t> ports,
                                 std::uint32_t last_port = 0);

// Applications\<display_name> holding exactly path. The object of that name
// is reused only when it is current; otherwise the first free suffixed name
// makes a new object, so two rules made separately for one program get
// Applications\<name> and Applications\<name>_1.
ApplicationObject* MakeApplicationObject(FirewallRuleSet& set, ApplicationObject* current,
                                         std::string_view display_name, std::string_view path);

}  // namespace kestrel::firewall
