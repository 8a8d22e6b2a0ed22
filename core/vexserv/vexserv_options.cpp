#include "vexserv/vexserv_options.h"

#include <string_view>

namespace kestrel::vexserv {

bool ParseOptions(int argc, const char* const* argv, Options* out, std::string* error) {
  *out = {};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--foreground") {
      out->foreground = true;
    } else if (arg == "--help" || arg == "-h") {
      out->help = true;
    } else if (arg == "--root") {
      if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
        *error = "--root needs a folder";
        return false;
      }
      out->root = argv[++i];
    } else {
      *error = "unknown argument: " + std::string(arg);
      return false;
    }
  }
  return true;
}

}  // namespace kestrel::vexserv
