/*
 * Cuts a key path into views of the caller's text, which must outlive them, and limits name
 * lengths in bytes.
 */
#include "registry/key_names.h"

#include <cstring>

namespace kestrel::reg {

Status SplitKeyPath(std::string_view sub, std::vector<std::string_view>* parts) {
  parts->clear();
  if (sub.empty()) return err::kSuccess;
  if (sub.front() == '\\') return err::kBadPathname;
  // Only one goes: "A\" followed by a second backslash still ends in an empty component and is
  // kBadPathname.
  if (sub.back() == '\\') sub.remove_suffix(1);
  while (true) {
    std::size_t cut = sub.find('\\');
    std::string_view part = sub.substr(0, cut);
    if (part.empty()) return err::kBadPathname;
    if (part.size() > kMaxKeyName) return err::kInvalidParameter;
    parts->push_back(part);
    if (cut == std::string_view::npos) return err::kSuccess;
    sub.remove_prefix(cut + 1);
  }
}

Status CheckValueName(const char* name) {
  if (name && std::strlen(name) > kMaxValueName) return err::kInvalidParameter;
  return err::kSuccess;
}

}  // namespace kestrel::reg
