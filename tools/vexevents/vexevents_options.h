// The command line of vexevents: vexevents [--root DIR] [--log NAME|ID] [--follow] [--clear] [--gui]
#pragma once
#include <filesystem>
#include <string>

namespace kestrel::vexevents {

struct Options {
  std::filesystem::path root;   // empty: $KESTREL_ROOT, else the default root
  std::string log = "System";   // a log's key name, or its log id in decimal
  bool follow = false;          // after printing, print new events as they come
  bool clear = false;           // empty the log instead of printing it
  bool gui = false;             // open the log viewer window instead
  bool help = false;
};

inline constexpr const char* kUsage = "usage: vexevents [--root DIR] [--log NAME|ID] [--follow] [--clear] [--gui]";

// False with a one-line reason for an unknown option, a missing value,
// --clear together with --follow, or --gui with either of them.
bool ParseOptions(int argc, const char* const* argv, Options* out, std::string* error);

// The log id of a log given by name (its key under the Logs tree) or by a
// decimal id of at most 15; false when there is no such log.
bool ResolveLogId(const std::string& log, std::uint32_t* id);

}  // namespace kestrel::vexevents
