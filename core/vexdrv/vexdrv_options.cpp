#include "vexdrv/vexdrv_options.h"

#include <string_view>

namespace kestrel::vexdrv {

bool ParseOptions(int argc, const char* const* argv, Options* out, std::string* error) {
  *out = {};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--foreground") {
      out->foreground = true;
    } else if (arg == "--help" || arg == "-h") {
      out->help = true;
    } else if (arg == "--root" || arg == "--modules") {
      if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
        *error = std::string(arg) + " needs a folder";
        return false;
      }
      (arg == "--root" ? out->root : out->modules) = argv[++i];
    } else {
      *error = "unknown argument: " + std::string(arg);
      return false;
    }
  }
  return true;
}

}  // namespace kestrel::vexdrv
