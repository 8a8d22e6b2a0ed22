/*
 * Parses the shared daemon options one word at a time; the caller owns the loop and the index.
 */
#include "base/daemon_options.h"

#include <string_view>

namespace kestrel::base {

bool TakeFolderValue(int argc, const char* const* argv, int* i, std::filesystem::path* out, std::string* error) {
  // An empty value counts as missing.
  if (*i + 1 >= argc || std::string_view(argv[*i + 1]).empty()) {
    *error = std::string(argv[*i]) + " needs a folder";
    return false;
  }
  *out = argv[++*i];
  return true;
}

OptionTaken TakeDaemonOption(int argc, const char* const* argv, int* i, DaemonOptions* out, std::string* error) {
  const std::string_view arg = argv[*i];
  if (arg == "--foreground") {
    out->foreground = true;
  } else if (arg == "--help" || arg == "-h") {
    out->help = true;
  } else if (arg == "--root") {
    if (!TakeFolderValue(argc, argv, i, &out->root, error)) return OptionTaken::kBad;
  } else {
    return OptionTaken::kNotOurs;
  }
  return OptionTaken::kYes;
}

}  // namespace kestrel::base
