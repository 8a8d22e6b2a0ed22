/*
 * Reads the arguments from left to right: options first, then the verb, then the operands that
 * belong to it. The verb table bounds the number of operands, which lets the code after that check
 * index them directly. Key path, type name and data are converted here too, so an error in them is
 * reported before the command is run. After a false return the Command may be partly filled.
 */
#include "vexreg/command_line.h"

#include <array>
#include <string_view>

#include "registry/key_path_text.h"
#include "vexreg/value_text.h"

namespace kestrel::vexreg {

const char kUsage[] =
    "usage: vexreg [--root DIR] query KEY [VALUE]\n"
    "       vexreg [--root DIR] set KEY VALUE TYPE DATA\n"
    "       vexreg [--root DIR] delete KEY [VALUE]\n"
    "       vexreg [--root DIR] export KEY FILE\n"
    "       vexreg [--root DIR] import FILE\n"
    "KEY is HKLM\\..., HKCU\\..., HKU\\... or HKCR\\...; VALUE \"@\" is the default value.\n"
    "TYPE is REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY or REG_MULTI_SZ; DATA is text, a\n"
    "number (decimal or 0x hex), hex bytes, or items separated by \\0.\n";

namespace {

struct Verb {
  std::string_view name;
  Action action;
  std::size_t min_args;  // after the verb
  std::size_t max_args;
};

// The counts include KEY or FILE: query takes KEY alone or KEY and VALUE, hence 1 to 2.
constexpr std::array kVerbs = {
    Verb{"query", Action::kQuery, 1, 2},   Verb{"set", Action::kSet, 4, 4},       Verb{"delete", Action::kDelete, 1, 2},
    Verb{"export", Action::kExport, 2, 2}, Verb{"import", Action::kImport, 1, 1},
};

bool ResolveKey(const std::string& text, Command* command, std::string* error) {
  std::string_view sub;
  if (!reg::ParseKeyPathText(text, &command->root, &sub)) {
    *error = "not a key: " + text;
    return false;
  }
  command->key_text = text;
  command->sub = sub;
  return true;
}

// The empty string is the registry's name for a key's default value, so "@" can't be used to reach
// a value really named "@".
std::string ValueName(const std::string& text) { return text == "@" ? std::string() : text; }

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, Command* command, std::string* error) {
  *command = Command();
  std::size_t at = 0;
  // Options count only before the verb. Later arguments starting with "-" are operands, so "set
  // HKLM\A v REG_DWORD -5" reaches ParseData with "-5".
  for (; at < args.size() && args[at].starts_with("-"); ++at) {
    const std::string& arg = args[at];
    // Returns at once, so nothing after --help is checked.
    if (arg == "--help" || arg == "-h") {
      command->action = Action::kHelp;
      return true;
    }
    if (arg == "--root" && at + 1 < args.size()) {
      command->root_dir = args[++at];
    } else if (arg.starts_with("--root=")) {
      command->root_dir = arg.substr(7);
    } else {
      *error = arg == "--root" ? "--root needs a folder" : "unknown option " + arg;
      return false;
    }
    // Both branches that get here have set root_dir, so the optional is never empty at this point.
    if (command->root_dir->empty()) {
      *error = "--root needs a folder";
      return false;
    }
  }
  if (at == args.size()) {
    *error = "no command";
    return false;
  }
  const Verb* verb = nullptr;
  for (const Verb& v : kVerbs) {
    if (v.name == args[at]) verb = &v;
  }
  if (!verb) {
    *error = "unknown command " + args[at];
    return false;
  }
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
  if (rest.size() < verb->min_args || rest.size() > verb->max_args) {
    *error = "wrong number of arguments for " + std::string(verb->name);
    return false;
  }
  command->action = verb->action;
  if (verb->action == Action::kImport) {
    command->file = rest[0];
    return true;
  }
  if (!ResolveKey(rest[0], command, error)) return false;
  switch (verb->action) {
    case Action::kQuery:
    case Action::kDelete:
      // Without VALUE the optional stays unset, which differs from "" for the default value:
      // delete removes the whole key in the first case and one value in the second.
      if (rest.size() == 2) command->value = ValueName(rest[1]);
      return true;
    case Action::kExport:
      command->file = rest[1];
      return true;
    case Action::kSet: {
      command->value = ValueName(rest[1]);
      std::optional<std::uint32_t> type = ParseTypeName(rest[2]);
      if (!type) {
        *error = "unknown type " + rest[2];
        return false;
      }
      // The type has to be known first, because it decides how the text is read: "10" is the
      // number ten for REG_DWORD and one byte 0x10 for REG_BINARY.
      std::optional<std::string> data = ParseData(*type, rest[3]);
      if (!data) {
        *error = "data does not fit " + rest[2] + ": " + rest[3];
        return false;
      }
      command->type = *type;
      command->data = std::move(*data);
      return true;
    }
    default:
      return true;
  }
}

}  // namespace kestrel::vexreg
