// The command line of vexserv: vexserv [--root DIR] [--foreground]
#pragma once
#include <filesystem>
#include <string>

#include "base/daemon_options.h"

namespace kestrel::vexserv {

using Options = base::DaemonOptions;

inline constexpr const char* kUsage = "usage: vexserv [--root DIR] [--foreground]";

// False with a one-line reason for an unknown option or a missing value.
bool ParseOptions(int argc, const char* const* argv, Options* out, std::string* error);

}  // namespace kestrel::vexserv
