// The command line of vexserv: vexserv [--root DIR] [--foreground]
#pragma once
#include <filesystem>
#include <string>

namespace kestrel::vexserv {

struct Options {
  std::filesystem::path root;  // empty: $KESTREL_ROOT, else the default root
  bool foreground = false;     // stay attached instead of going to the background
  bool help = false;
};

inline constexpr const char* kUsage = "usage: vexserv [--root DIR] [--foreground]";

// False with a one-line reason for an unknown option or a missing value.
bool ParseOptions(int argc, const char* const* argv, Options* out, std::string* error);

}  // namespace kestrel::vexserv
