/*
 * Opens, closes, counts and clears a reader's handle on a log and keeps its private copy in step
 * with the live ring. EventFileOpen maps and fills the copy and then registers the handle; the
 * other exported calls look the pointer up in that register through ValidHandle. Records are
 * copied from the live ring while the file mutex is held, and sync_cursor tells RingCopyNew how
 * far earlier copying got. The mutex and the log slots come from the reader state, so that must be
 * published first.
 */
#include "read/event_file_handle.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "files/event_mutexes.h"
#include "read/reader_state.h"
#include "ring/event_file.h"

namespace kestrel::eventlog {
namespace {

// Handles given out and not yet closed. Only membership is guarded: each
// handle itself belongs to one thread at a time.
class OpenHandles {
 public:
  void Add(const EventFileHandle* handle) {
    std::lock_guard lock(lock_);
    handles_.insert(handle);
  }
  void Remove(const EventFileHandle* handle) {
    std::lock_guard lock(lock_);
    handles_.erase(handle);
  }
  bool Contains(const void* handle) const {
    std::lock_guard lock(lock_);
    return handles_.contains(static_cast<const EventFileHandle*>(handle));
  }

 private:
  mutable std::mutex lock_;
  std::unordered_set<const EventFileHandle*> handles_;
};

OpenHandles& Handles() {
  static OpenHandles handles;
  return handles;
}

std::string CopyName(std::uint32_t log_id) {
  // Log 3 in process 4711 gives "ev3_4711"; a second open of the same log in that process arrives
  // at the same name.
  return "ev" + std::to_string(log_id) + "_" + std::to_string(getpid());
}

// Also frees handles that EventFileOpen could not finish, so the mapping and the message module
// may still be null.
void FreeHandle(EventFileHandle* handle) {
  FreeMessageModule(handle->message_module);
  if (handle->copy_mapping) CloseMemoryMap(handle->copy_mapping, handle->copy_view.data());
  handle->magic = 0;
  delete handle;
}

// Brings the copy in step with the live log, holding the file mutex.
Status RefreshCopy(EventFileHandle& handle) {
  MutexHold hold(*CurrentReaderState()->file_mutex);
  if (hold.status() != err::kSuccess) return hold.status();
  return RingCopyNew(handle.copy_ring(), handle.live_ring(), handle.sync_cursor);
}

Status BuildCopy(EventFileHandle& handle, std::uint32_t log_id) {
  const std::span<std::byte> live = handle.slot->view();
  void* view = nullptr;
  int created = 0;
  if (const Status status = CreateMemoryMap(kNoFile, CopyName(log_id).c_str(), static_cast<std::uint32_t>(live.size()),
                                            0, &handle.copy_mapping, &view, &created);
      status != err::kSuccess) {
    return status;
  }
  handle.copy_view = {static_cast<std::byte*>(view), static_cast<std::size_t>(MemoryMapSize(handle.copy_mapping))};
  // A copy made by another handle of this process has the same size unless
  // the log was reopened at another size since.
  if (handle.copy_view.size() < live.size()) return err::kInvalidParameter;
  // Trimmed so that both rings have the same size; the start address stays, which FreeHandle needs
  // for unmapping.
  handle.copy_view = handle.copy_view.first(live.size());

  MutexHold hold(*CurrentReaderState()->file_mutex);
  if (hold.status() != err::kSuccess) return hold.status();
  std::memcpy(handle.copy_view.data(), live.data(), kEventFileHeaderSize);
  // The mapping may already hold records put there by another handle of this process, so it is
  // emptied before the live ones go in.
  RingClear(handle.copy_ring());
  const Status status = RingCopyNew(handle.copy_ring(), handle.live_ring(), handle.sync_cursor);
  // A damaged live log was emptied with the copy: the reader sees an empty log.
  return status == kRingEmptied ? err::kSuccess : status;
}

}  // namespace

std::span<std::byte> EventFileHandle::copy_ring() const { return EventFileRing(copy_view); }
std::span<std::byte> EventFileHandle::live_ring() const { return EventFileRing(slot->view()); }

bool ReaderReady() { return CurrentReaderState() != nullptr; }

EventFileHandle* ValidHandle(const void* handle) {
  // The register is asked before magic is read, because the memory of a closed handle is already
  // freed.
  if (!handle || !ReaderReady() || !Handles().Contains(handle)) return nullptr;
  auto* h = static_cast<EventFileHandle*>(const_cast<void*>(handle));
  return h->magic == kEventFileHandleMagic ? h : nullptr;
}

extern "C" {

Status EventFileOpen(std::uint32_t log_id, EventFileHandle** out) {
  const ReaderState* state = CurrentReaderState();
  if (!state) return err::kFileNotFound;
  if (!out) return err::kInvalidParameter;
  auto* handle = new (std::nothrow) EventFileHandle;
  if (!handle) return err::kNotEnoughMemory;
  // The range test must come first, since the later conditions index the slots with log_id.
  if (log_id >= kLogCount || !(*state->slots)[log_id].mapped() ||
      (*state->slots)[log_id].view().size() < kEventFileHeaderSize) {
    FreeHandle(handle);
    return err::kInvalidHandle;
  }
  handle->slot = &(*state->slots)[log_id];
  if (const Status status = BuildCopy(*handle, log_id); status != err::kSuccess) {
    FreeHandle(handle);
    return status;
  }
  handle->magic = kEventFileHandleMagic;
  // Registered only once the copy is complete, so ValidHandle cannot return a half-built handle.
  Handles().Add(handle);
  *out = handle;
  return err::kSuccess;
}

Status EventFileClose(EventFileHandle* handle) {
  EventFileHandle* h = ValidHandle(handle);
  if (!h) return err::kInvalidHandle;
  // Leaves the register before its memory goes, so no lookup can find a handle that is being
  // freed.
  Handles().Remove(h);
  FreeHandle(h);
  return err::kSuccess;
}

int IsSystemEventFile(const EventFileHandle* handle) { return ValidHandle(handle) ? 1 : 0; }

Status EventFileReset(EventFileHandle* handle) {
  EventFileHandle* h = ValidHandle(handle);
  if (!h) return err::kInvalidHandle;
  {
    MutexHold hold(*CurrentReaderState()->file_mutex);
    // Without the mutex nothing has changed yet: both rings and both cursors stay as they were.
    if (hold.status() != err::kSuccess) return hold.status();
    RingCopyNew(h->copy_ring(), h->live_ring(), h->sync_cursor);
    RingClear(h->live_ring());
  }
  RingClear(h->copy_ring());
  // The record it named is no longer in the copy.
  h->read_cursor = {};
  // The live record it named is gone; the next refresh copies from the head.
  h->sync_cursor = {};
  return err::kSuccess;
}

Status EventGetStatistics(EventFileHandle* handle, EventStatistics* out) {
  EventFileHandle* h = ValidHandle(handle);
  if (!h) return err::kInvalidHandle;
  if (!out) return err::kInvalidParameter;
  // Runs before the refresh so that events still queued can reach the live log and be counted. The
  // hook may be null.
  if (const DrainQueueHook drain = CurrentReaderState()->drain_queue) drain();
  const Status copied = RefreshCopy(*h);
  // kRingEmptied is no failure here: the copy is still counted and *out filled, and the status is
  // passed on at the end.
  if (copied != err::kSuccess && copied != kRingEmptied) return copied;
  RingStats stats;
  const Status counted = RingStatistics(h->copy_ring(), stats);
  *out = {stats.count, stats.first, stats.last};
  return copied == kRingEmptied ? kRingEmptied : counted;
}

}  // extern "C"

}  // namespace kestrel::eventlog
