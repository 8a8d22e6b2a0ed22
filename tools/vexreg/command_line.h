// vexreg's arguments, checked and resolved before anything touches a hive.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "registry/registry.h"

namespace kestrel::vexreg {

extern const char kUsage[];

enum class Action { kHelp, kQuery, kSet, kDelete, kExport, kImport };

struct Command {
  Action action = Action::kHelp;
  std::optional<std::string> root_dir;  // --root DIR
  std::string key_text;                 // KEY as written, for messages
  reg::Key root = nullptr;
  std::string sub;
  std::optional<std::string> value;     // VALUE; "@" became ""
  std::uint32_t type = reg::kNone;      // set
  std::string data;                     // set: the bytes to store
  std::string file;                     // export, import
};

// args without the program name. False with a one-line reason in *error for
// anything that is a usage error (exit 2).
bool ParseCommandLine(const std::vector<std::string>& args, Command* command, std::string* error);

}  // namespace kestrel::vexreg
