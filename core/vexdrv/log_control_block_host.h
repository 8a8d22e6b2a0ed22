// The daemon's side of the shared LogControlBlock: the named memory that
// every process obtains through the control device, filled from the Logs
// tree at start, with the event queue in it, the registrations of the
// logging event, and the control codes 0x830121A7 to 0x830121B7. The layout
// and the rules both sides keep are in config/log_control_block_location.h.
//
// The kernel exports and the control device are plain functions, so they
// reach the one active host of the process: the first one started while
// none is active.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "base/win32_errors.h"
#include "config/log_control_block.h"
#include "device/device_router.h"
#include "objects/event.h"
#include "objects/mutex.h"
#include "objects/shared_memory.h"
#include "vexdrv/event_queue.h"

namespace kestrel::vexdrv {

class LogControlBlockHost {
 public:
  LogControlBlockHost() = default;
  ~LogControlBlockHost();
  LogControlBlockHost(const LogControlBlockHost&) = delete;
  LogControlBlockHost& operator=(const LogControlBlockHost&) = delete;

  // Makes the block on the current root (or takes over the one that other
  // processes still hold from an earlier daemon), creates the default Logs
  // tree when there is none and fills the LogConfigs from the tree; the users
  // counts and a sound queue of a block taken over are kept. 0, the error of
  // the memory, the mutex or the tree, or kInvalidData when a block taken
  // over is too small.
  err::Status Start();
  void Stop();

  static LogControlBlockHost* Current();
  bool active() const { return Current() == this; }

  // Null until started.
  eventlog::LogControlBlock* block() const;
  EventQueue* queue() { return queue_ ? &*queue_ : nullptr; }
  const EventQueue* queue() const { return queue_ ? &*queue_ : nullptr; }

  // Queues a whole record and sets the logging event when it went into an
  // empty queue while a registration stands. With a batch open on the
  // thread the record waits in it (see EventBatch).
  QueueOutcome Queue(std::span<const std::byte> record);

  // Queues records that lie end to end, checked and stamped, in one hold of
  // the queue's mutex; sets the logging event as Queue does.
  void QueueStamped(std::span<const std::byte> records);

  // The codes 0x830121A7 to 0x830121B7 (see device::DeviceHandler).
  bool DeviceControl(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                     std::uint32_t output_size, std::uint32_t* returned);

  std::uint32_t logging_registrations() const;

  // A closed device connection's registrations of the logging event end
  // with it.
  void ClientClosed(device::ClientId client);

 private:
  bool AnswerLocation(void* output, std::uint32_t output_size, std::uint32_t* returned);
  bool ReleaseBlock();
  bool RegisterLoggingEvent(void* output, std::uint32_t output_size, std::uint32_t* returned);
  bool UnregisterLoggingEvent();
  bool QueueControl(const void* input, std::uint32_t input_length, void* output, std::uint32_t output_size,
                    std::uint32_t* returned);

  obj::SharedMemory memory_;
  obj::Mutex queue_lock_;
  std::optional<EventQueue> queue_;

  mutable std::mutex lock_;  // the registrations
  obj::Event logging_event_;
  std::uint32_t registrations_ = 0;  // all of them, as published in the block
  // Each connection counts out only what it registered, so that one
  // account cannot stop the logging event of another. Registrations kept
  // from an earlier daemon belong to connections that are gone.
  std::unordered_map<device::ClientId, std::uint32_t> client_registrations_;
  std::uint32_t inherited_registrations_ = 0;
};

// ClientClosed of the active host, if any (a closed handler of the device).
void LogBlockClientClosed(device::ClientId client);

// The codes of the host for the core's device, answered by the active host;
// false when none is active.
bool LogBlockDeviceControl(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                           std::uint32_t output_size, std::uint32_t* returned);

}  // namespace kestrel::vexdrv
