#include "config/config_reload.h"

#include <cstring>

#include "config/log_tree.h"

namespace kestrel::eventlog {
namespace {

void SetBit(std::uint8_t (&bitmap)[kSourceBitmapBytes], std::uint32_t bit) {
  bitmap[bit / 8] = static_cast<std::uint8_t>(bitmap[bit / 8] | (1u << (bit % 8)));
}

void ReadSource(reg::Key source_key, LogConfig& config) {
  const std::optional<std::uint32_t> source_id = ReadLogNumber(source_key, kSourceIdValue);
  if (!source_id || *source_id >= kSourceIdLimit) return;
  if (ReadLogNumber(source_key, kLogEventsValue).value_or(0) != 0) SetBit(config.log_events, *source_id);
  if (ReadLogNumber(source_key, kViewEventsValue).value_or(0) != 0) SetBit(config.view_events, *source_id);
}

void ReadLog(reg::Key log_key, LogControlBlock& block) {
  const std::optional<std::uint32_t> log_id = ReadLogId(log_key);
  if (!log_id) return;
  LogConfig config{};
  config.log_id = *log_id;
  config.enabled = ReadLogNumber(log_key, kLoggingEnabledValue).value_or(0);
  const std::uint64_t size = RoundFileSize(ReadLogNumber(log_key, kFileSizeValue).value_or(0));
  config.file_size = IsValidFileSize(size) ? static_cast<std::uint32_t>(size) : kFallbackFileSize;
  config.log_types = ReadLogNumber(log_key, kLogTypesValue).value_or(0);
  config.view_types = ReadLogNumber(log_key, kViewTypesValue).value_or(0);
  ForEachSubkey(log_key, reg::kRead, [&](reg::Key source_key, const std::string&) {
    ReadSource(source_key, config);
    return true;
  });
  block.logs[*log_id] = config;
}

}  // namespace

err::Status ReloadLogConfiguration(LogControlBlock& block) {
  block.daemon_value = kConfigAreaMark;
  std::memset(block.logs, 0, sizeof block.logs);
  reg::Key logs_key = nullptr;
  if (const err::Status status = OpenLogsKey("", reg::kRead, &logs_key); status != err::kSuccess) return status;
  ForEachSubkey(logs_key, reg::kRead, [&](reg::Key log_key, const std::string&) {
    ReadLog(log_key, block);
    return true;
  });
  reg::CloseKey(logs_key);
  return err::kSuccess;
}

}  // namespace kestrel::eventlog
