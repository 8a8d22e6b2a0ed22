/*
 * Takes each log from its registry key to a mapped ring and back. ReadLogSlots fills in the names,
 * OpenLogSlot opens and maps the file, and CloseLogSlot undoes that. The users count in LogConfig
 * picks the first user, who alone has the file validated and the ring repaired. Nothing here locks
 * that count, so callers must hold the shared-data mutex.
 */
#include "files/log_slot.h"

#include "config/log_tree.h"
#include "files/event_mutexes.h"
#include "files/log_file.h"
#include "ring/event_file.h"
#include "ring/ring.h"

namespace kestrel::eventlog {

// The view's address is needed to unmap, so view_ is cleared afterwards. A second call finds
// mapping_ null and skips the unmapping.
void LogSlot::Release() {
  if (mapping_) CloseMemoryMap(mapping_, view_.data());
  mapping_ = nullptr;
  view_ = {};
  file_.Reset();
}

err::Status ReadLogSlots(LogSlots& slots) {
  reg::Key logs_key = nullptr;
  if (const err::Status status = OpenLogsKey("", reg::kRead, &logs_key); status != err::kSuccess) return status;
  ForEachSubkey(logs_key, reg::kRead, [&](reg::Key log_key, const std::string&) {
    const std::optional<std::uint32_t> log_id = ReadLogId(log_key);
    const std::optional<std::string> file = ReadLogText(log_key, kLogFileValue);
    const std::optional<std::string> mapping = ReadLogText(log_key, kLogFileMapValue);
    const std::optional<std::string> messages = ReadLogText(log_key, kMessageFileValue);
    // An incomplete key is passed over without an error, and its slot keeps what it held before.
    if (!log_id || !file || !mapping || !messages || file->empty() || mapping->empty() || messages->empty()) {
      return true;
    }
    // If two keys carry the same id, the later one's names win.
    LogSlot& slot = slots[*log_id];
    slot.log_id = *log_id;
    slot.file_name = *file;
    slot.mapping_name = *mapping;
    slot.message_file_name = *messages;
    return true;
  });
  reg::CloseKey(logs_key);
  return err::kSuccess;
}

err::Status OpenLogSlot(LogSlot& slot, LogConfig& config, const obj::Mutex& file_mutex) {
  if (config.enabled == 0 || slot.file_name.empty() || slot.mapping_name.empty()) return err::kSuccess;
  // With no users yet, a configured 131072 is passed on; with one or more, 0 tells OpenLogFile to
  // take the file as it is.
  const std::uint32_t size = config.users == 0 ? config.file_size : 0;
  if (const err::Status status = OpenLogFile(slot.file_name.c_str(), size, &slot.file_); status != err::kSuccess) {
    return status;
  }
  // Counted as soon as the file is open. If a later step fails the count stays raised, and
  // CloseLogSlot must be called to lower it.
  ++config.users;
  void* view = nullptr;
  int created = 0;
  if (const err::Status status =
          CreateMemoryMap(slot.file_.get(), slot.mapping_name.c_str(), 0, 0, &slot.mapping_, &view, &created);
      status != err::kSuccess) {
    return status;
  }
  // The length comes from the mapping, because size is 0 for later users.
  slot.view_ = {static_cast<std::byte*>(view), static_cast<std::size_t>(MemoryMapSize(slot.mapping_))};
  if (size == 0) return err::kSuccess;
  MutexHold hold(file_mutex);
  if (hold.status() != err::kSuccess) return hold.status();
  RingRepair(EventFileRing(slot.view_));
  return err::kSuccess;
}

void CloseLogSlot(LogSlot& slot, LogConfig* config) {
  // Read before Release, which closes the file. The test for users above 0 keeps the unsigned
  // count from wrapping.
  const bool was_open = slot.file_open();
  slot.Release();
  if (was_open && config && config->users > 0) --config->users;
}

err::Status FlushLogViews(std::span<LogSlot> slots, const obj::Mutex& file_mutex) {
  MutexHold hold(file_mutex);
  if (hold.status() != err::kSuccess) return hold.status();
  err::Status first = err::kSuccess;
  for (const LogSlot& slot : slots) {
    if (!slot.mapped()) continue;
    const err::Status status = FlushMemoryMap(slot.mapping_);
    // Keeps the first error but still flushes the remaining views: results 0, 5, 0, 8 return 5.
    if (first == err::kSuccess) first = status;
  }
  return first;
}

}  // namespace kestrel::eventlog
