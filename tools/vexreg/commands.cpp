/*
 * Runs a parsed Command against the registry: the root folder is settled first, then one handler
 * per action opens what it needs, does the work and turns the status into an exit code. Handlers
 * rely on ParseCommandLine having filled the fields of their action, such as value for set.
 * Failures end in one helper, so they share the same message form. Only query and help write to
 * out.
 */
#include "vexreg/commands.h"

#include <string>
#include <string_view>

#include "base/root.h"
#include "registry/regtext.h"
#include "vexreg/status_text.h"
#include "vexreg/value_text.h"

namespace kestrel::vexreg {
namespace {

// Fails the command: the one line, and exit code 1.
int Fail(std::ostream& err, const std::string& what, const std::string& reason) {
  err << "vexreg: " << what << ": " << reason << '\n';
  return 1;
}

// Needs c.value to be set, as it is dereferenced unchecked; callers use it only on paths that have
// a value.
std::string ValueWhat(const Command& c) { return c.key_text + " value \"" + (c.value->empty() ? "@" : *c.value) + "\""; }

// Holds an open key for one scope, so every early return in a handler closes it. Check status()
// before using get(). Copying is disabled because two owners would close the same key twice.
class OpenedKey {
 public:
  OpenedKey(const Command& c, std::uint32_t access) { status_ = reg::OpenKey(c.root, c.sub, access, &key_); }
  ~OpenedKey() {
    if (key_) reg::CloseKey(key_);
  }
  OpenedKey(const OpenedKey&) = delete;
  OpenedKey& operator=(const OpenedKey&) = delete;

  err::Status status() const { return status_; }
  reg::Key get() const { return key_; }

 private:
  reg::Key key_ = nullptr;
  err::Status status_;
};

// Asks for the size with a null buffer, then reads into a string of that size. The second resize
// cuts the string to the size that the last call reported.
err::Status ReadValue(reg::Key key, const std::string& name, std::uint32_t* type, std::string* data) {
  std::uint32_t size = 0;
  err::Status s = reg::QueryValue(key, name.c_str(), type, nullptr, &size);
  if (s != err::kSuccess) return s;
  data->resize(size);
  s = reg::QueryValue(key, name.c_str(), type, data->data(), &size);
  data->resize(size);
  return s;
}

int Query(const Command& c, std::ostream& out, std::ostream& err) {
  OpenedKey key(c, reg::kRead);
  if (key.status() != err::kSuccess) return Fail(err, c.key_text, StatusText(key.status()));
  std::uint32_t type = reg::kNone;
  std::string data;
  if (c.value) {
    err::Status s = ReadValue(key.get(), *c.value, &type, &data);
    if (s != err::kSuccess) return Fail(err, ValueWhat(c), StatusText(s));
    out << FormatValueLine(*c.value, type, data) << '\n';
    return 0;
  }
  // One byte more than the longest name, leaving room for a closing zero. The buffer is reused for
  // each value.
  std::string name(reg::kMaxValueName + 1, '\0');
  err::Status s = err::kSuccess;
  for (std::uint32_t i = 0; s == err::kSuccess; ++i) {
    // Reset on every pass, because EnumValue overwrites it with the length of the name it found.
    std::uint32_t size = static_cast<std::uint32_t>(name.size());
    s = reg::EnumValue(key.get(), i, name.data(), &size);
    if (s != err::kSuccess) break;
    const std::string value_name(name.data(), size);
    s = ReadValue(key.get(), value_name, &type, &data);
    if (s == err::kSuccess) out << FormatValueLine(value_name, type, data) << '\n';
  }
  // Running out of items is the normal end of the loop. Any other status, including one from
  // ReadValue, fails the command, though lines already written stay in out.
  if (s != err::kNoMoreItems) return Fail(err, c.key_text, StatusText(s));
  char subkey[reg::kMaxKeyName + 1];
  for (std::uint32_t i = 0;; ++i) {
    std::uint32_t size = sizeof subkey;
    s = reg::EnumKey(key.get(), i, subkey, &size);
    if (s == err::kNoMoreItems) return 0;
    if (s != err::kSuccess) return Fail(err, c.key_text, StatusText(s));
    // The trailing backslash tells a subkey from a value line.
    out << std::string_view(subkey, size) << "\\\n";
  }
}

int Set(const Command& c, std::ostream& err) {
  reg::Key key = nullptr;
  // Creates the key if it is missing, so set needs no earlier step to make the path.
  err::Status s = reg::CreateKey(c.root, c.sub, "", reg::kWrite, &key);
  if (s != err::kSuccess) return Fail(err, c.key_text, StatusText(s));
  // The size is passed along, so data with zero bytes inside is stored whole.
  s = reg::SetValue(key, c.value->c_str(), c.type, c.data.data(), static_cast<std::uint32_t>(c.data.size()));
  reg::CloseKey(key);
  return s == err::kSuccess ? 0 : Fail(err, ValueWhat(c), StatusText(s));
}

int Delete(const Command& c, std::ostream& err) {
  // An unset value means the key with everything below it; a value of "" goes on to delete only
  // the default value.
  if (!c.value) {
    err::Status s = reg::DeleteTree(c.root, c.sub);
    return s == err::kSuccess ? 0 : Fail(err, c.key_text, StatusText(s));
  }
  OpenedKey key(c, reg::kSetValue);
  if (key.status() != err::kSuccess) return Fail(err, c.key_text, StatusText(key.status()));
  err::Status s = reg::DeleteValue(key.get(), c.value->c_str());
  return s == err::kSuccess ? 0 : Fail(err, ValueWhat(c), StatusText(s));
}

int Export(const Command& c, std::ostream& err) {
  OpenedKey key(c, reg::kRead);
  if (key.status() != err::kSuccess) return Fail(err, c.key_text, StatusText(key.status()));
  err::Status s = reg::ExportRegFile(key.get(), c.file);
  return s == err::kSuccess ? 0 : Fail(err, c.file, StatusText(s));
}

int Import(const Command& c, std::ostream& err) {
  std::string problem;
  err::Status s = reg::ImportRegFile(c.file, &problem);
  if (s == err::kSuccess) return 0;
  return Fail(err, c.file, problem.empty() ? StatusText(s) : problem);
}

}  // namespace

int RunCommand(const Command& c, std::ostream& out, std::ostream& err) {
  if (c.action == Action::kHelp) {
    out << kUsage;
    return 0;
  }
  // The folder must be set before Ensure and the handlers run, since they work on the current
  // root.
  if (c.root_dir) root::SetRoot(*c.root_dir);
  root::Ensure();
  switch (c.action) {
    case Action::kQuery:
      return Query(c, out, err);
    case Action::kSet:
      return Set(c, err);
    case Action::kDelete:
      return Delete(c, err);
    case Action::kExport:
      return Export(c, err);
    case Action::kImport:
      return Import(c, err);
    case Action::kHelp:
      break;
  }
  return 0;
}

}  // namespace kestrel::vexreg
