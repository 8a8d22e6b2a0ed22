// The two tables behind the catalogue, each defined in its own file.
#pragma once
#include <algorithm>
#include <span>

#include "messages/catalogue.h"

namespace kestrel::evtmsg::detail {

std::span<const CatalogueEntry> MessageTable();
std::span<const CatalogueEntry> StringTable();

// Lookups search by id, so each table is checked for this when it compiles.
constexpr bool StrictlyIncreasing(std::span<const CatalogueEntry> entries) {
  return std::ranges::adjacent_find(entries, [](const CatalogueEntry& a, const CatalogueEntry& b) {
           return a.id >= b.id;
         }) == entries.end();
}

}  // namespace kestrel::evtmsg::detail
