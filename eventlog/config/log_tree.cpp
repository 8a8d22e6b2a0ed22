#include "config/log_tree.h"

#include <cstring>

namespace kestrel::eventlog {

reg::Status OpenLogsKey(std::string_view sub, std::uint32_t access, reg::Key* out) {
  std::string path = kLogsKey;
  if (!sub.empty()) {
    path += '\\';
    path += sub;
  }
  return reg::OpenKey(reg::LocalMachine(), path, access, out);
}

std::optional<std::uint32_t> ReadLogNumber(reg::Key key, const char* name) {
  std::uint32_t type = reg::kNone;
  std::uint32_t value = 0;
  std::uint32_t size = sizeof value;
  if (reg::QueryValue(key, name, &type, &value, &size) != err::kSuccess) return std::nullopt;
  if (type != reg::kDword || size != sizeof value) return std::nullopt;
  return value;
}

std::optional<std::string> ReadLogText(reg::Key key, const char* name) {
  std::uint32_t type = reg::kNone;
  std::uint32_t size = 0;
  if (reg::QueryValue(key, name, &type, nullptr, &size) != err::kSuccess) return std::nullopt;
  if (type != reg::kSz && type != reg::kExpandSz) return std::nullopt;
  std::string text(size, '\0');
  if (reg::QueryValue(key, name, &type, text.data(), &size) != err::kSuccess) return std::nullopt;
  // Drops the stored zero and anything a writer left after one.
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::optional<std::uint32_t> ReadLogId(reg::Key key) {
  const std::optional<std::uint32_t> id = ReadLogNumber(key, kLogIdValue);
  if (!id || *id > kMaxLogId) return std::nullopt;
  return id;
}

void ForEachSubkey(reg::Key key, std::uint32_t access,
                   const std::function<bool(reg::Key subkey, const std::string& name)>& visit) {
  char name[kMaxLogKeyName + 1];
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t size = sizeof name;
    const reg::Status status = reg::EnumKey(key, index, name, &size);
    if (status == err::kMoreData) continue;  // longer than any log or source name may be
    if (status != err::kSuccess) return;
    reg::Key subkey = nullptr;
    if (reg::OpenKey(key, name, access, &subkey) != err::kSuccess) continue;
    const bool go_on = visit(subkey, std::string(name, size));
    reg::CloseKey(subkey);
    if (!go_on) return;
  }
}

}  // namespace kestrel::eventlog
