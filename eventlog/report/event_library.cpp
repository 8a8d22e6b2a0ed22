/*
 * Binds this process to the daemon's shared control block and keeps the one state that reporting,
 * draining and reading work on. A load takes the shared-data mutex, maps the block, makes sure a
 * Logs tree exists, reads the slots and opens them; each step needs the one before it. Only then
 * is the ready flag set and the state given to the readers. A failed load and an unload both give
 * everything back through ReleaseLogsAndBlock. Until the flag is set, the accessors for the block
 * and the queue answer null.
 */
#include "report/event_library.h"

#include <cstring>
#include <optional>

#include "config/config_reload.h"
#include "config/default_log_tree.h"
#include "config/log_control_block_location.h"
#include "config/log_tree.h"
#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "objects/event.h"
#include "objects/shared_memory.h"
#include "read/reader_state.h"
#include "registry/registry.h"
#include "report/drain_queue.h"

namespace kestrel::eventlog {
namespace {

// Members are destroyed in reverse order, so the queue, which points into the mapped block, has to
// stay declared after block_memory and queue_lock.
struct LibraryState {
  EventMutexes mutexes;
  bool have_mutexes = false;
  obj::Mutex queue_lock;
  obj::SharedMemory block_memory;
  LogControlBlock* block = nullptr;
  std::optional<SharedEventQueue> queue;
  obj::Event logging_event;
  LogSlots slots;
  bool ready = false;
};

// Built on first use, so a load run from a library constructor does not depend on the order in
// which other statics are initialised.
LibraryState& State() {
  static LibraryState state;
  return state;
}

void DrainHook() { DrainQueue(); }

// Maps the block whose location the daemon answers; it counts this process
// in the block's attach count when it answers.
err::Status ObtainControlBlock(LibraryState& s) {
  LogControlBlockLocation location{};
  std::uint32_t returned = 0;
  if (!driver::DriverRequest(driver::kCodeGetLogControlBlock, nullptr, 0, &location, sizeof(location), &returned) ||
      returned != sizeof(location)) {
    return err::kFileNotFound;
  }
  location.name[sizeof(location.name) - 1] = '\0';
  const err::Status opened = obj::SharedMemory::Open(location.name, &s.block_memory);
  if (opened != err::kSuccess) {
    // s.block is still null here and ReleaseLogsAndBlock would return at once, so the attach is
    // undone on the spot. Failures further down leave s.block set and rely on the caller's
    // rollback.
    driver::DriverRequest(driver::kCodeReleaseLogControlBlock, nullptr, 0, nullptr, 0, nullptr);
    return opened;
  }
  s.block = static_cast<LogControlBlock*>(s.block_memory.data());
  // The sizes are tested first: queue_offset may be read only once the mapping is known to cover
  // the block.
  if (location.size != kLogControlBlockSize || s.block_memory.size() < location.size ||
      s.block->queue_offset != kEventQueueOffset) {
    return err::kInvalidData;
  }
  const err::Status locked = obj::Mutex::Create(kQueueMutexName, false, obj::Security::kAllAccess, &s.queue_lock);
  if (locked != err::kSuccess) return locked;
  s.queue.emplace(std::span(static_cast<std::byte*>(s.block_memory.data()), kLogControlBlockSize), s.queue_lock);
  // Without it reporters drain themselves: not a reason to fail the load.
  obj::Event::Open(kLoggingEventName, &s.logging_event);
  return err::kSuccess;
}

// Without a Logs tree the machine gets the default one, and the block's
// configuration area is rebuilt from it.
err::Status EnsureLogTree(LogControlBlock& block) {
  reg::Key logs{};
  if (OpenLogsKey("", reg::kQueryValue, &logs) == err::kSuccess) {
    reg::CloseKey(logs);
    return err::kSuccess;
  }
  const err::Status created = CreateDefaultLogTree();
  if (created != err::kSuccess) return created;
  return ReloadLogConfiguration(block);
}

// Closes the logs and gives the block back; the caller holds the shared-data mutex.
void ReleaseLogsAndBlock(LibraryState& s) {
  if (!s.block) return;
  // The order matters: closing a slot uses its entry in the block, and the queue's ring lies in
  // the same mapping, so both go before the memory is closed. The daemon is told last, when
  // nothing here refers to the block any more.
  for (std::size_t id = 0; id < kLogCount; ++id) CloseLogSlot(s.slots[id], &s.block->logs[id]);
  s.logging_event.Close();
  s.queue.reset();
  s.queue_lock.Close();
  s.block = nullptr;
  s.block_memory.Close();
  driver::DriverRequest(driver::kCodeReleaseLogControlBlock, nullptr, 0, nullptr, 0, nullptr);
}

err::Status BindProcess(LibraryState& s) {
  err::Status status = ObtainControlBlock(s);
  if (status == err::kSuccess) status = EnsureLogTree(*s.block);
  if (status == err::kSuccess) status = ReadLogSlots(s.slots);
  // The first log that fails ends the loop with its error. The rollback then closes all slots, so
  // CloseLogSlot has to cope with ones that were not opened.
  for (std::size_t id = 0; status == err::kSuccess && id < kLogCount; ++id) {
    status = OpenLogSlot(s.slots[id], s.block->logs[id], s.mutexes.file);
  }
  return status;
}

void Publish(LibraryState& s) {
  const ReaderState reader{.slots = &s.slots, .file_mutex = &s.mutexes.file, .drain_queue = DrainHook};
  SetReaderState(&reader);
}

}  // namespace

err::Status LoadEventLibrary() {
  LibraryState& s = State();
  if (s.ready) return err::kSuccess;
  // The mutexes outlive a failed load and an unload, so a later load reuses them instead of
  // creating them again.
  if (!s.have_mutexes) {
    const err::Status made = CreateEventMutexes(&s.mutexes);
    if (made != err::kSuccess) return made;
    s.have_mutexes = true;
  }
  MutexHold hold(s.mutexes.shared_data);
  if (hold.status() != err::kSuccess) return hold.status();
  const err::Status bound = BindProcess(s);
  if (bound != err::kSuccess) {
    ReleaseLogsAndBlock(s);
    return bound;
  }
  // Set before publishing, because DrainQueue does nothing while the library is not ready and a
  // reader's drain would have no effect.
  s.ready = true;
  Publish(s);
  return err::kSuccess;
}

void UnloadEventLibrary() {
  LibraryState& s = State();
  if (!s.ready) return;
  SetReaderState(nullptr);
  MutexHold hold(s.mutexes.shared_data);
  // Has to run while ready is still true and the logs are mapped; after the next line the drain
  // would do nothing and queued records would stay behind.
  DrainAndFlush();
  s.ready = false;
  ReleaseLogsAndBlock(s);
}

bool EventLibraryReady() { return State().ready; }

LogControlBlock* EventControlBlock() { return State().ready ? State().block : nullptr; }

SharedEventQueue* SharedQueue() { return State().ready ? &*State().queue : nullptr; }

bool SetLoggingEvent() {
  const LibraryState& s = State();
  return s.ready && s.logging_event.valid() && s.logging_event.Set() == err::kSuccess;
}

std::span<std::byte> EventQueueRing() {
  SharedEventQueue* queue = SharedQueue();
  return queue ? queue->ring() : std::span<std::byte>();
}

LogSlots& EventLogSlots() { return State().slots; }

const EventMutexes& EventLibraryMutexes() { return State().mutexes; }

}  // namespace kestrel::eventlog
