#include "config/source_name.h"

#include "config/log_tree.h"

namespace kestrel::eventlog {

std::optional<std::string> LookupSourceName(std::uint32_t log_id, std::uint32_t source_id) {
  reg::Key logs_key = nullptr;
  if (OpenLogsKey("", reg::kRead, &logs_key) != err::kSuccess) return std::nullopt;
  std::optional<std::string> found;
  ForEachSubkey(logs_key, reg::kRead, [&](reg::Key log_key, const std::string&) {
    if (ReadLogNumber(log_key, kLogIdValue) != log_id) return true;
    ForEachSubkey(log_key, reg::kRead, [&](reg::Key source_key, const std::string& name) {
      if (ReadLogNumber(source_key, kSourceIdValue) != source_id) return true;
      found = name;
      return false;
    });
    return false;
  });
  reg::CloseKey(logs_key);
  return found;
}

}  // namespace kestrel::eventlog
