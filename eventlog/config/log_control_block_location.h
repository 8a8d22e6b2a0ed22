// How a process reaches the core daemon's LogControlBlock on this platform.
//
// The block is named shared memory. Control code 0x830121B3 answers a
// LogControlBlockLocation (its name and byte size): the process maps the
// memory with obj::SharedMemory::Open(name) and checks that it holds at least
// `size` bytes. The daemon counts the process in the block's attach count when
// it answers, and counts it out on 0x830121B7 (no buffers needed): a process
// does not change the attach count itself.
//
// Memory layout (kLogControlBlockSize bytes):
//      0    1424  LogControlBlock; queue_offset = kEventQueueOffset
//   1424       4  registrations of the logging event, written by the daemon
//                 and read by reporters, atomically
//   1428       4  reserved, 0
//   1432      28  RingHeader of the EventQueue (flags 0: a record that does
//                 not fit is refused, never an older one dropped); its
//                 reserved[0] counts the records that had to be dropped
//                 (queue full, or its mutex not obtained in time), updated
//                 atomically
//   1460  262144  ring data of the EventQueue
//
// Reporters with the block mapped append to the EventQueue themselves; the
// daemon appends for callers of 0x830121A7 and for the modules. Both check
// and stamp a record with the same code (report/shared_event_queue.h).
//
// Locking: every access to the EventQueue ring holds the machine-wide mutex
// "VexEventQueueMutex", and only to copy records in or out: a drain takes
// records out under it and writes them to the log files afterwards, under
// "VexEventFileMutex" (held for the whole drain, so that drains stay in
// order; it is always taken before the queue's mutex, never after). A
// waiter gives up after kEventQueueLockTimeoutMs and drops the record, so a
// drain or a reporter that hangs never stalls the daemon. A process that
// dies holding the mutex leaves the ring whole, since an append writes the
// record first and moves the tail last, and a pop moves the head last; the
// next owner checks the ring all the same and repairs it.
//
// The logging event: 0x830121AB counts one registration of the machine-wide
// auto-reset event kLoggingEventName (which the daemon keeps from its start,
// open to every account; the input is not read) and answers its name with
// the zero when the output has room; 0x830121AF counts one out. While any
// registration stands, whoever appends a record to an empty queue sets the
// event afterwards, and the daemon sets it when a registration finds records
// waiting. Every drain empties the queue before it ends, so no record is
// left in it with nobody woken: the append that made the queue non-empty
// came after the last drain's final look, and it woke someone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "config/log_control_block.h"
#include "ring/ring.h"

namespace kestrel::eventlog {

inline constexpr const char* kLogControlBlockName = "VexLogControlBlock";
inline constexpr const char* kLoggingEventName = "VexThreadLoggingEvent";
inline constexpr const char* kQueueMutexName = "VexEventQueueMutex";

inline constexpr std::uint32_t kEventQueueControlOffset = sizeof(LogControlBlock);
inline constexpr std::uint32_t kEventQueueControlSize = 8;
inline constexpr std::uint32_t kEventQueueOffset = kEventQueueControlOffset + kEventQueueControlSize;
// At 200,000 small records a second this holds well over 10 ms of them
// before a reporter has to drain.
inline constexpr std::uint32_t kEventQueueCapacity = 262144;
inline constexpr std::uint32_t kEventQueueRegionSize = kRingHeaderSize + kEventQueueCapacity;
inline constexpr std::uint32_t kLogControlBlockSize = kEventQueueOffset + kEventQueueRegionSize;
static_assert(kEventQueueControlOffset % 8 == 0 && kEventQueueOffset % 8 == 0);

// The words before the queue's ring.
struct EventQueueControl {
  std::uint32_t logging_registrations;
  std::uint32_t reserved;
};
static_assert(sizeof(EventQueueControl) == kEventQueueControlSize);

inline constexpr std::uint32_t kEventQueueLockTimeoutMs = 500;

// Status word of 0x830121A7: the queue holds at least half its limit.
inline constexpr std::uint32_t kQueueDrainNow = 2;

inline constexpr std::size_t kLocationNameSize = 64;

struct LogControlBlockLocation {
  char name[kLocationNameSize];  // zero-terminated
  std::uint32_t size;            // bytes of the shared memory
};
static_assert(sizeof(LogControlBlockLocation) == 68);
static_assert(offsetof(LogControlBlockLocation, size) == 64);

}  // namespace kestrel::eventlog
