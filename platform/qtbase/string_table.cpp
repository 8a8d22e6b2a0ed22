/*
 * Looks up texts by id with a linear scan and fills them through FormatPrintf; Text and Format
 * both go through Find, so the first entry with an id wins everywhere.
 */
#include "qtbase/string_table.h"

#include <algorithm>

namespace kestrel::qtbase {

const std::string_view* StringTable::Find(std::uint32_t id) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [id](const StringEntry& e) { return e.id == id; });
  return it == entries_.end() ? nullptr : &it->text;
}

std::string_view StringTable::Text(std::uint32_t id) const {
  const std::string_view* text = Find(id);
  return text ? *text : std::string_view{};
}

err::Status StringTable::Format(std::uint32_t id, std::span<const FormatArg> args, std::string& out,
                                std::size_t max_bytes) const {
  const std::string_view* text = Find(id);
  if (!text) {
    // Drops the caller's old text, so a missing id cannot pass for a result.
    out.clear();
    return err::kMrMidNotFound;
  }
  return FormatPrintf(*text, args, max_bytes, out);
}

}  // namespace kestrel::qtbase
