#include "config/log_settings.h"

#include <atomic>
#include <cstring>
#include <optional>

#include "config/log_tree.h"
#include "config/log_value_request.h"
#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"

namespace kestrel::eventlog {
namespace {

// An open log key with a good LogID.
class LogKey {
 public:
  LogKey(const char* log_name, std::uint32_t access) {
    if (!log_name) return;
    open_status_ = OpenLogsKey(log_name, access, &key_);
    if (open_status_ == err::kSuccess) log_id_ = ReadLogId(key_);
  }
  ~LogKey() {
    if (key_) reg::CloseKey(key_);
  }
  LogKey(const LogKey&) = delete;
  LogKey& operator=(const LogKey&) = delete;

  bool usable() const { return log_id_.has_value(); }
  reg::Key key() const { return key_; }
  std::uint32_t log_id() const { return *log_id_; }
  err::Status open_status() const { return open_status_; }

 private:
  err::Status open_status_ = err::kInvalidParameter;
  reg::Key key_ = nullptr;
  std::optional<std::uint32_t> log_id_;
};

// Other processes read the mask while it changes: one whole-word store.
void PushLogTypes(LogControlBlock* block, std::uint32_t log_id, std::uint32_t mask) {
  if (!block) return;
  std::atomic_ref<std::uint32_t> types(block->logs[log_id].log_types);
  if (types.load(std::memory_order_relaxed) != mask) types.store(mask, std::memory_order_relaxed);
}

// The daemon's answer: none when it refused the request or cannot be reached.
std::optional<err::Status> AskDaemonToWrite(const char* log_name, const char* value_name, std::uint32_t value) {
  LogValueRequest request{};
  if (std::strlen(log_name) >= sizeof request.log_name || std::strlen(value_name) >= sizeof request.value_name) {
    return std::nullopt;
  }
  std::strcpy(request.log_name, log_name);
  std::strcpy(request.value_name, value_name);
  request.type = reg::kDword;
  request.length = sizeof value;
  std::memcpy(request.data, &value, sizeof value);
  std::uint32_t status = 0;
  std::uint32_t returned = 0;
  if (!driver::DriverRequest(driver::kCodeSetLogValue, &request, sizeof request, &status, sizeof status,
                             &returned) ||
      returned != sizeof status) {
    return std::nullopt;
  }
  return status;
}

// Writes in this process or, where it may not write the hive, through the
// daemon, which then pushes a mask into the shared block itself.
err::Status SetLogNumber(LogControlBlock* block, const char* log_name, const char* value_name, std::uint32_t value) {
  const err::Status status = WriteLogNumber(block, log_name, value_name, value);
  if (status != err::kAccessDenied) return status;
  return AskDaemonToWrite(log_name, value_name, value).value_or(err::kInvalidParameter);
}

}  // namespace

err::Status WriteLogNumber(LogControlBlock* block, const char* log_name, const char* value_name,
                           std::uint32_t value) {
  LogKey log(log_name, reg::kQueryValue | reg::kSetValue);
  if (log.open_status() == err::kAccessDenied) return err::kAccessDenied;
  if (!log.usable()) return err::kInvalidParameter;
  const err::Status status = reg::SetValue(log.key(), value_name, reg::kDword, &value, sizeof value);
  if (status == err::kSuccess) PushLogTypes(block, log.log_id(), value);
  return status;
}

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
  if (!log_name) return err::kInvalidParameter;
  return SetLogNumber(block, log_name, kLogTypesValue, mask) == err::kSuccess ? err::kSuccess
                                                                              : err::kInvalidParameter;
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
  if (!log_name || !IsValidFileSize(rounded)) return err::kInvalidParameter;
  return SetLogNumber(nullptr, log_name, kFileSizeValue, static_cast<std::uint32_t>(rounded));
}

}  // namespace kestrel::eventlog
