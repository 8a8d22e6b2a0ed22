// One log as a process of the event library holds it: the names from the
// Logs tree, the open event file and its shared mapping. A slot whose log is
// not configured or not enabled, or lacks a file or mapping name, holds
// nothing.
//
// Opening, closing and the users counts are the caller's to serialise: it
// holds "VexEventSharedDataMutex" throughout. The ring work inside takes
// "VexEventFileMutex" itself.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/unique_fd.h"
#include "base/win32_errors.h"
#include "config/log_control_block.h"
#include "objects/mutex.h"
#include "security/memory_map.h"

namespace kestrel::eventlog {

class LogSlot {
 public:
  LogSlot() = default;
  ~LogSlot() { Release(); }
  LogSlot(const LogSlot&) = delete;
  LogSlot& operator=(const LogSlot&) = delete;

  std::uint32_t log_id = 0;
  std::string file_name;          // LogFile
  std::string mapping_name;       // LogFileMap
  std::string message_file_name;  // EventMessageFile

  bool file_open() const { return file_.valid(); }
  bool mapped() const { return mapping_ != nullptr; }
  // The whole file as mapped (empty when not mapped): the EventFileHeader,
  // then the ring data; EventFileRing() gives the ring.
  std::span<std::byte> view() const { return view_; }

 private:
  friend err::Status OpenLogSlot(LogSlot&, LogConfig&, const obj::Mutex&);
  friend void CloseLogSlot(LogSlot&, LogConfig*);
  friend err::Status FlushLogViews(std::span<LogSlot>, const obj::Mutex&);

  // Unmaps the view and closes the mapping and the file.
  void Release();

  base::UniqueFd file_;
  MemoryMap* mapping_ = nullptr;
  std::span<std::byte> view_;
};

using LogSlots = std::array<LogSlot, kLogCount>;

// Fills the names of the slot of each log key's LogID. A key that lacks
// LogID, LogFile, LogFileMap or EventMessageFile, has an empty one or a LogID
// above 15, is passed over. 0, or the error of opening the Logs key.
err::Status ReadLogSlots(LogSlots& slots);

// Opens the slot's log when its config is enabled and the slot has a file and
// a mapping name (else 0 and nothing opened). The first user (users count 0)
// opens the file with the configured size, validating or re-initialising it,
// and repairs its ring under file_mutex; a later user opens it as it is. The
// users count rises once the file is open, and the file stays open when
// mapping it fails: CloseLogSlot undoes both.
err::Status OpenLogSlot(LogSlot& slot, LogConfig& config, const obj::Mutex& file_mutex);

// Closes what the slot holds; when its file was open, the users count of
// config (if given) falls by one.
void CloseLogSlot(LogSlot& slot, LogConfig* config);

// Writes every mapped view to its file, holding file_mutex: 0, or the first error.
err::Status FlushLogViews(std::span<LogSlot> slots, const obj::Mutex& file_mutex);

}  // namespace kestrel::eventlog
