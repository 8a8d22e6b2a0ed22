/*
 * Hosts the shared memory block that carries the log configuration and the event queue, and
 * answers the device codes that work on it. Start must succeed before the codes are served; it
 * publishes the host in g_current, through which the free functions at the end find it. Records
 * pass through Queue to the EventQueue in the block, and the logging event is set when an append
 * asks for a wake. Registrations for that event are counted per client under lock_, and their
 * total is published to the queue.
 */
#include "vexdrv/log_control_block_host.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "config/config_reload.h"
#include "config/default_log_tree.h"
#include "config/log_control_block_location.h"
#include "config/log_tree.h"
#include "driverchannel/control_codes.h"
#include "ring/ring.h"
#include "vexdrv/event_batch.h"

namespace kestrel::vexdrv {
namespace {

// Holds the first host started while none is current. A host started later still runs, but the
// free functions do not reach it.
std::atomic<LogControlBlockHost*> g_current{nullptr};

std::span<std::byte> BlockBytes(obj::SharedMemory& memory) {
  return {static_cast<std::byte*>(memory.data()), eventlog::kLogControlBlockSize};
}

// Creates the default tree only when the key is not found. Any other failure to open it is
// returned as it is.
err::Status EnsureLogTree() {
  reg::Key key = nullptr;
  const reg::Status status = eventlog::OpenLogsKey({}, reg::kQueryValue, &key);
  if (status == err::kSuccess) {
    reg::CloseKey(key);
    return err::kSuccess;
  }
  if (status != err::kFileNotFound) return status;
  return eventlog::CreateDefaultLogTree();
}

// Fills the configuration area from the tree, keeping the users counts of
// processes that still have log files open from before.
err::Status FillConfiguration(eventlog::LogControlBlock& block, bool keep_users) {
  std::array<std::uint32_t, eventlog::kLogCount> users{};
  for (std::size_t i = 0; keep_users && i < users.size(); ++i) users[i] = block.logs[i].users;
  const err::Status status = eventlog::ReloadLogConfiguration(block);
  // Written back even when the reload failed. Without keep_users the array is still zero, so a new
  // block starts with no users.
  for (std::size_t i = 0; i < users.size(); ++i) block.logs[i].users = users[i];
  return status;
}

bool AnswerWord(std::uint32_t word, void* output, std::uint32_t output_size, std::uint32_t* returned) {
  if (output_size < sizeof(word)) return false;
  std::memcpy(output, &word, sizeof(word));
  *returned = sizeof(word);
  return true;
}

}  // namespace

LogControlBlockHost::~LogControlBlockHost() { Stop(); }

LogControlBlockHost* LogControlBlockHost::Current() { return g_current.load(); }

eventlog::LogControlBlock* LogControlBlockHost::block() const {
  return static_cast<eventlog::LogControlBlock*>(memory_.data());
}

// Builds everything in locals and moves it into the members only after the last step that can
// fail, so an error leaves the host unstarted and a later call can try again. A second call on a
// started host changes nothing.
err::Status LogControlBlockHost::Start() {
  if (memory_.valid()) return err::kSuccess;
  obj::Mutex lock;
  err::Status status = obj::Mutex::Create(eventlog::kQueueMutexName, false, obj::Security::kAllAccess, &lock);
  if (status != err::kSuccess) return status;
  // Kept for the daemon's life and open to every account, so that reporters
  // of any account can set it.
  obj::Event logging_event;
  status = obj::Event::Create(eventlog::kLoggingEventName, false, false, obj::Security::kAllAccess, &logging_event);
  if (status != err::kSuccess) return status;
  if (status = EnsureLogTree(); status != err::kSuccess) return status;
  obj::SharedMemory memory;
  bool created = false;
  status = obj::SharedMemory::Create(eventlog::kLogControlBlockName, eventlog::kLogControlBlockSize,
                                     obj::Security::kAllAccess, &memory, &created);
  if (status != err::kSuccess) return status;
  // Create may return a block that already existed, and its size need not be the one asked for.
  // BlockBytes spans the full fixed size, so a smaller block is refused.
  if (memory.size() < eventlog::kLogControlBlockSize) return err::kInvalidData;

  auto& block = *static_cast<eventlog::LogControlBlock*>(memory.data());
  if (status = FillConfiguration(block, !created); status != err::kSuccess) return status;
  // A queue left by an earlier daemon is kept when it is sound, so that no
  // record of it is lost to a restart; so are the registrations of the event
  // threads that still wait for it.
  EventQueue queue(BlockBytes(memory), lock);
  if (status = queue.Prepare(!created); status != err::kSuccess) return status;
  // In a new block the offset is stored only after the queue has been prepared.
  block.queue_offset = eventlog::kEventQueueOffset;

  {
    std::lock_guard guard(lock_);
    // Registrations found in the queue belong to no known client, so they are counted as
    // inherited. From here on registrations_ equals the inherited ones plus the sum of the client
    // counts.
    registrations_ = inherited_registrations_ = queue.LoggingRegistrations();
    client_registrations_.clear();
  }
  logging_event_ = std::move(logging_event);
  memory_ = std::move(memory);
  queue_lock_ = std::move(lock);
  // Made anew over the members, since the local queue was built with the lock that has just been
  // moved away.
  queue_.emplace(BlockBytes(memory_), queue_lock_);
  LogControlBlockHost* none = nullptr;
  g_current.compare_exchange_strong(none, this);
  return err::kSuccess;
}

// Withdraws the host from g_current first, so that new requests no longer find it, then drops the
// queue before the lock and the memory it works on. The exchange leaves g_current alone when
// another host is current. The count published in the queue is not reset here.
void LogControlBlockHost::Stop() {
  LogControlBlockHost* self = this;
  g_current.compare_exchange_strong(self, nullptr);
  {
    std::lock_guard guard(lock_);
    logging_event_.Close();
    registrations_ = inherited_registrations_ = 0;
    client_registrations_.clear();
  }
  queue_.reset();
  queue_lock_.Close();
  memory_.Close();
}

QueueOutcome LogControlBlockHost::Queue(std::span<const std::byte> record) {
  if (!queue_) return {};
  // While a batch is open the record goes to it, and this call sets no event.
  if (EventBatch* batch = EventBatch::Open()) return batch->Add(record);
  const QueueOutcome outcome = queue_->Append(record);
  if (outcome.wake) logging_event_.Set();
  return outcome;
}

// Appends straight to the queue, past any open batch, and sets the event at most once for the
// whole span.
void LogControlBlockHost::QueueStamped(std::span<const std::byte> records) {
  if (!queue_) return;
  if (queue_->AppendStamped(records).wake) logging_event_.Set();
}

std::uint32_t LogControlBlockHost::logging_registrations() const {
  std::lock_guard guard(lock_);
  return registrations_;
}

bool LogControlBlockHost::DeviceControl(std::uint32_t code, const void* input, std::uint32_t input_length,
                                        void* output, std::uint32_t output_size, std::uint32_t* returned) {
  // The handlers below use the block and queue_ without checking them, so a host that is not
  // started refuses every code here.
  if (!memory_.valid()) return false;
  switch (code) {
    case driver::kCodeQueueEvent:
      return QueueControl(input, input_length, output, output_size, returned);
    case driver::kCodeRegisterLoggingEvent:
      return RegisterLoggingEvent(output, output_size, returned);
    case driver::kCodeUnregisterLoggingEvent:
      return UnregisterLoggingEvent();
    case driver::kCodeGetLogControlBlock:
      return AnswerLocation(output, output_size, returned);
    case driver::kCodeReleaseLogControlBlock:
      return ReleaseBlock();
    default:
      return false;
  }
}

// With input length 0 the input pointer is a plain value, never a record.
bool LogControlBlockHost::QueueControl(const void* input, std::uint32_t input_length, void* output,
                                       std::uint32_t output_size, std::uint32_t* returned) {
  if (input_length == 0) return false;
  const QueueOutcome outcome = Queue({static_cast<const std::byte*>(input), input_length});
  if (outcome.result != QueueResult::kQueued) return false;
  // The answer word is optional. The record is already queued, so a caller with less than 4 bytes
  // of output gets success without the drain hint.
  if (output_size >= sizeof(std::uint32_t)) {
    AnswerWord(outcome.drain_now ? eventlog::kQueueDrainNow : 0, output, output_size, returned);
  }
  return true;
}

bool LogControlBlockHost::AnswerLocation(void* output, std::uint32_t output_size, std::uint32_t* returned) {
  eventlog::LogControlBlockLocation location{};
  // Checked before attach_count is raised, so a refused request leaves no count that nobody would
  // release.
  if (output_size < sizeof(location)) return false;
  // Strictly less, which leaves room for the zero that strcpy writes.
  static_assert(std::char_traits<char>::length(eventlog::kLogControlBlockName) < eventlog::kLocationNameSize);
  std::strcpy(location.name, eventlog::kLogControlBlockName);
  location.size = static_cast<std::uint32_t>(memory_.size());
  // The count lies in the shared block as a plain integer, hence the atomic_ref here and in
  // ReleaseBlock.
  std::atomic_ref<std::uint32_t>(block()->attach_count).fetch_add(1);
  std::memcpy(output, &location, sizeof(location));
  *returned = sizeof(location);
  return true;
}

// A release without an obtain never takes the count below 0.
bool LogControlBlockHost::ReleaseBlock() {
  std::atomic_ref<std::uint32_t> count(block()->attach_count);
  std::uint32_t seen = count.load();
  do {
    // A failed exchange reloads seen, so zero is tested again on each round. With a count of 1 and
    // two releases at once, one brings it to 0 and the other returns false.
    if (seen == 0) return false;
  } while (!count.compare_exchange_weak(seen, seen - 1));
  return true;
}

// Records queued while nobody was registered found nobody to wake; the new
// registration is published before the queue is looked at, so that an
// append either sees it or left its record for this look.
bool LogControlBlockHost::RegisterLoggingEvent(void* output, std::uint32_t output_size, std::uint32_t* returned) {
  std::lock_guard guard(lock_);
  ++client_registrations_[device::CurrentClient()];
  queue_->PublishLoggingRegistrations(++registrations_);
  if (queue_->HoldsRecords()) logging_event_.Set();
  const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(eventlog::kLoggingEventName)) + 1;
  // A buffer too small for the name and its zero does not undo the registration; the name is just
  // not copied.
  if (output_size >= length) {
    std::memcpy(output, eventlog::kLoggingEventName, length);
    *returned = length;
  }
  return true;
}

// Takes back one registration of the calling client, or an inherited one when the client has none.
// With 1 own and 1 inherited, two calls succeed and a third fails, even if other clients are
// registered.
bool LogControlBlockHost::UnregisterLoggingEvent() {
  std::lock_guard guard(lock_);
  const auto own = client_registrations_.find(device::CurrentClient());
  if (own != client_registrations_.end()) {
    // Erased at zero, so that the client's next call falls through to the inherited ones.
    if (--own->second == 0) client_registrations_.erase(own);
  } else if (inherited_registrations_ > 0) {
    --inherited_registrations_;
  } else {
    return false;
  }
  queue_->PublishLoggingRegistrations(--registrations_);
  return true;
}

// Drops all registrations of a closed client at once. With 2 inherited and 3 of this client the
// total falls from 5 to 2; inherited ones are untouched.
void LogControlBlockHost::ClientClosed(device::ClientId client) {
  std::lock_guard guard(lock_);
  const auto own = client_registrations_.find(client);
  if (own == client_registrations_.end()) return;
  registrations_ -= own->second;
  client_registrations_.erase(own);
  if (queue_) queue_->PublishLoggingRegistrations(registrations_);
}

void LogBlockClientClosed(device::ClientId client) {
  if (LogControlBlockHost* host = LogControlBlockHost::Current()) host->ClientClosed(client);
}

bool LogBlockDeviceControl(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                           std::uint32_t output_size, std::uint32_t* returned) {
  LogControlBlockHost* host = LogControlBlockHost::Current();
  return host && host->DeviceControl(code, input, input_length, output, output_size, returned);
}

}  // namespace kestrel::vexdrv
