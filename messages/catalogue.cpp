/*
 * Finds event messages and strings by id, with one binary search shared by both tables.
 */
#include "messages/catalogue.h"

#include <algorithm>

#include "messages/catalogue_tables.h"

namespace kestrel::evtmsg {

namespace {

const CatalogueEntry* FindIn(std::span<const CatalogueEntry> table, std::uint32_t id) {
  // Needs the table in id order. For an id in a gap the search stops at the next entry, so message
  // 905 lands on 1000 and the second comparison turns it into null.
  const auto it = std::ranges::lower_bound(table, id, {}, &CatalogueEntry::id);
  return it != table.end() && it->id == id ? &*it : nullptr;
}

}  // namespace

std::span<const CatalogueEntry> Messages() { return detail::MessageTable(); }

std::span<const CatalogueEntry> Strings() { return detail::StringTable(); }

const CatalogueEntry* FindMessage(std::uint32_t id) { return FindIn(Messages(), id); }

const CatalogueEntry* FindString(std::uint32_t id) { return FindIn(Strings(), id); }

}  // namespace kestrel::evtmsg
