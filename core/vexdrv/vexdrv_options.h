// The command line of vexdrv: vexdrv [--root DIR] [--modules DIR] [--foreground]
#pragma once
#include <filesystem>
#include <string>

namespace kestrel::vexdrv {

struct Options {
  std::filesystem::path root;     // empty: $KESTREL_ROOT, else the default root
  std::filesystem::path modules;  // empty: the lib/ folder beside the program's folder
  bool foreground = false;     // stay attached instead of going to the background
  bool help = false;
};

inline constexpr const char* kUsage = "usage: vexdrv [--root DIR] [--modules DIR] [--foreground]";

// False with a one-line reason for an unknown option or a missing value.
bool ParseOptions(int argc, const char* const* argv, Options* out, std::string* error);

}  // namespace kestrel::vexdrv
