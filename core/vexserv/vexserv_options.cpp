/*
 * Hands each argument to the shared daemon parser and refuses what that does not know, since
 * vexserv has no options of its own.
 */
#include "vexserv/vexserv_options.h"

namespace kestrel::vexserv {

bool ParseOptions(int argc, const char* const* argv, Options* out, std::string* error) {
  *out = {};
  for (int i = 1; i < argc; ++i) {
    switch (base::TakeDaemonOption(argc, argv, &i, out, error)) {
      case base::OptionTaken::kYes:
        // Leaves only the switch; the loop goes on.
        break;
      case base::OptionTaken::kBad:
        return false;
      case base::OptionTaken::kNotOurs:
        *error = "unknown argument: " + std::string(argv[i]);
        return false;
    }
  }
  return true;
}

}  // namespace kestrel::vexserv
