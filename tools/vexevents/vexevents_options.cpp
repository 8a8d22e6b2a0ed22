/*
 * Turns the arguments of vexevents into an Options and a log's text into a log number. Parsing
 * only checks the shape of the command line and keeps the log as text. Resolving comes after it,
 * since a name has to be looked up in the registry.
 */
#include "vexevents/vexevents_options.h"

#include <charconv>
#include <string_view>

#include "config/log_control_block.h"
#include "config/log_tree.h"
#include "registry/registry.h"

namespace kestrel::vexevents {

bool ParseOptions(int argc, const char* const* argv, Options* out, std::string* error) {
  *out = {};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--follow") {
      out->follow = true;
    } else if (arg == "--clear") {
      out->clear = true;
    } else if (arg == "--gui") {
      out->gui = true;
    } else if (arg == "--help" || arg == "-h") {
      out->help = true;
    } else if (arg == "--root" || arg == "--log") {
      // The next argument is taken as the value whatever it looks like: "--log --follow" sets log
      // to "--follow" and leaves follow false.
      if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
        *error = std::string(arg) + (arg == "--root" ? " needs a folder" : " needs a log name or id");
        return false;
      }
      if (arg == "--root") {
        out->root = argv[++i];
      } else {
        out->log = argv[++i];
      }
    } else {
      *error = "unknown argument: " + std::string(arg);
      return false;
    }
  }
  if (out->clear && out->follow) {
    *error = "--clear and --follow exclude each other";
    return false;
  }
  if (out->gui && (out->clear || out->follow)) {
    *error = "--gui excludes --clear and --follow";
    return false;
  }
  return true;
}

bool ResolveLogId(const std::string& log, std::uint32_t* id) {
  std::uint32_t number = 0;
  const auto [end, ec] = std::from_chars(log.data(), log.data() + log.size(), number);
  if (ec == std::errc() && end == log.data() + log.size()) {
    // A whole number is settled here and never tried as a key name. "12a" stops short of the end,
    // so it goes to the name lookup below.
    if (number >= eventlog::kLogCount) return false;
    *id = number;
    return true;
  }
  reg::Key key{};
  if (eventlog::OpenLogsKey(log, reg::kQueryValue, &key) != err::kSuccess) return false;
  const std::optional<std::uint32_t> log_id = eventlog::ReadLogNumber(key, eventlog::kLogIdValue);
  // Closed before the id is checked, so the failing return leaves no key open.
  reg::CloseKey(key);
  if (!log_id || *log_id >= eventlog::kLogCount) return false;
  *id = *log_id;
  return true;
}

}  // namespace kestrel::vexevents
