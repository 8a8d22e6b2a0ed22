#include "config/log_settings.h"

#include <atomic>
#include <optional>

#include "config/log_tree.h"

namespace kestrel::eventlog {
namespace {

// An open log key with a good LogID.
class LogKey {
 public:
  LogKey(const char* log_name, std::uint32_t access) {
    if (!log_name || OpenLogsKey(log_name, access, &key_) != err::kSuccess) return;
    log_id_ = ReadLogId(key_);
  }
  ~LogKey() {
    if (key_) reg::CloseKey(key_);
  }
  LogKey(const LogKey&) = delete;
  LogKey& operator=(const LogKey&) = delete;

  bool usable() const { return log_id_.has_value(); }
  reg::Key key() const { return key_; }
  std::uint32_t log_id() const { return *log_id_; }

 private:
  reg::Key key_ = nullptr;
  std::optional<std::uint32_t> log_id_;
};

// Other processes read the mask while it changes: one whole-word store.
void PushLogTypes(LogControlBlock* block, std::uint32_t log_id, std::uint32_t mask) {
  if (!block) return;
  std::atomic_ref<std::uint32_t> types(block->logs[log_id].log_types);
  if (types.load(std::memory_order_relaxed) != mask) types.store(mask, std::memory_order_relaxed);
}

}  // namespace

err::Status EventGetLogTypes(LogControlBlock* block, const char* log_name, std::uint32_t* mask) {
  LogKey log(log_name, reg::kRead);
  if (!mask || !log.usable()) return err::kInvalidParameter;
  const std::optional<std::uint32_t> types = ReadLogNumber(log.key(), kLogTypesValue);
  if (!types) return err::kInvalidParameter;
  *mask = *types;
  PushLogTypes(block, log.log_id(), *types);
  return err::kSuccess;
}

err::Status EventSetLogTypes(LogControlBlock* block, const char* log_name, std::uint32_t mask) {
  LogKey log(log_name, reg::kQueryValue | reg::kSetValue);
  if (!log.usable()) return err::kInvalidParameter;
  if (reg::SetValue(log.key(), kLogTypesValue, reg::kDword, &mask, sizeof mask) != err::kSuccess) {
    return err::kInvalidParameter;
  }
  PushLogTypes(block, log.log_id(), mask);
  return err::kSuccess;
}

err::Status EventGetLogSize(const char* log_name, std::uint32_t* size) {
  LogKey log(log_name, reg::kRead);
  if (!size || !log.usable()) return err::kInvalidParameter;
  std::uint32_t type = reg::kNone;
  std::uint32_t value = 0;
  std::uint32_t length = sizeof value;
  if (const err::Status status = reg::QueryValue(log.key(), kFileSizeValue, &type, &value, &length);
      status != err::kSuccess) {
    return status;
  }
  if (type != reg::kDword || length != sizeof value) return kSizeNotNumber;
  *size = value;
  return err::kSuccess;
}

err::Status EventSetLogSize(const char* log_name, std::uint32_t size) {
  const std::uint64_t rounded = RoundFileSize(size);
  if (!IsValidFileSize(rounded)) return err::kInvalidParameter;
  LogKey log(log_name, reg::kQueryValue | reg::kSetValue);
  if (!log.usable()) return err::kInvalidParameter;
  const std::uint32_t value = static_cast<std::uint32_t>(rounded);
  return reg::SetValue(log.key(), kFileSizeValue, reg::kDword, &value, sizeof value);
}

}  // namespace kestrel::eventlog
