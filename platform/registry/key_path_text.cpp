/*
 * Matches everything before the first backslash against a table of root names and hands back the
 * rest unchecked.
 */
#include "registry/key_path_text.h"

#include <strings.h>

namespace kestrel::reg {
namespace {

struct RootName {
  std::string_view short_name;
  std::string_view long_name;
  Key (*key)();
};

constexpr RootName kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", LocalMachine},
    {"HKCU", "HKEY_CURRENT_USER", CurrentUser},
    {"HKU", "HKEY_USERS", Users},
    {"HKCR", "HKEY_CLASSES_ROOT", ClassesRoot},
};

bool SameLetters(std::string_view a, std::string_view b) {
  // Views need not end in a null, so equal sizes are checked first and bound the comparison.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool ParseKeyPathText(std::string_view text, Key* root, std::string_view* sub) {
  // For "hkcr\.html" cut is 4 and sub becomes ".html"; "HKCR" and "HKCR\" both give an empty sub.
  const std::size_t cut = text.find('\\');
  const std::string_view head = text.substr(0, cut);
  for (const RootName& r : kRoots) {
    if (SameLetters(head, r.short_name) || SameLetters(head, r.long_name)) {
      *root = r.key();
      *sub = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
      return true;
    }
  }
  return false;
}

}  // namespace kestrel::reg
