/*
 * Keeps address and name pairs in a list ordered by when they were learned, with a map from each
 * address to its list node. Learn changes both under lock_, so they always hold the same
 * addresses. Lookups take the same lock but leave the order alone, so being read does not save an
 * entry from eviction.
 */
#include "vexdrv/host_name_table.h"

#include <strings.h>

namespace kestrel::vexdrv {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool HostNameTable::Learn(std::uint32_t address, std::string_view name) {
  if (name.empty() || name.size() > kNameLimit || name.find('\0') != std::string_view::npos) return false;
  std::lock_guard guard(lock_);
  const auto found = by_address_.find(address);
  if (found != by_address_.end()) {
    found->second->name.assign(name);
    // Splicing moves the node without invalidating its iterator, so the map entry stays right.
    entries_.splice(entries_.begin(), entries_, found->second);
    return true;
  }
  if (entries_.size() >= kCapacity) {
    // The map entry goes first, because its key is read from the node that pop_back destroys.
    by_address_.erase(entries_.back().address);
    entries_.pop_back();
  }
  entries_.push_front(Entry{address, std::string(name)});
  by_address_.emplace(address, entries_.begin());
  return true;
}

std::string HostNameTable::NameOf(std::uint32_t address) const {
  std::lock_guard guard(lock_);
  const auto found = by_address_.find(address);
  return found == by_address_.end() ? std::string() : found->second->name;
}

std::size_t HostNameTable::AddressesOf(std::string_view name, std::span<std::uint32_t> out) const {
  std::size_t count = 0;
  std::lock_guard guard(lock_);
  for (const Entry& entry : entries_) {
    if (count == out.size()) break;
    if (SameName(entry.name, name)) out[count++] = entry.address;
  }
  return count;
}

std::size_t HostNameTable::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

}  // namespace kestrel::vexdrv
