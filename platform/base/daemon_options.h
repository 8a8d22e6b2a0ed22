// The options every daemon takes: --root DIR, --foreground, --help (-h).
#pragma once
#include <filesystem>
#include <string>

namespace kestrel::base {

struct DaemonOptions {
  std::filesystem::path root;  // empty: $KESTREL_ROOT, else the default root
  bool foreground = false;     // stay attached instead of going to the background
  bool help = false;
};

enum class OptionTaken { kYes, kNotOurs, kBad };

// Takes argv[*i], and its value after it, when it is one of the shared
// options; *i then points at the last word taken. kBad sets *error.
OptionTaken TakeDaemonOption(int argc, const char* const* argv, int* i, DaemonOptions* out, std::string* error);

// A folder option's value: false (with *error) when it is missing or empty.
bool TakeFolderValue(int argc, const char* const* argv, int* i, std::filesystem::path* out, std::string* error);

}  // namespace kestrel::base
