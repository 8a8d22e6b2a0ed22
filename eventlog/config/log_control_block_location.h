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
//      0  1424  LogControlBlock; queue_offset = kEventQueueOffset
//   1424    28  RingHeader of the EventQueue (flags 0: a record that does not
//               fit is refused, never an older one dropped); its reserved[0]
//               counts the records the daemon had to drop (queue full, or the
//               queue's mutex not obtained in time), updated atomically
//   1452 16384  ring data of the EventQueue
//
// Every access to the EventQueue ring, by the daemon's appends and by the
// drains of user mode, is done holding the machine-wide mutex
// "VexEventFileMutex", which the drains hold anyway. The daemon waits at
// most kEventQueueLockTimeoutMs for it and drops the record otherwise, so a
// drain that hangs never stalls the daemon.
//
// The logging event: 0x830121AB registers the machine-wide auto-reset event
// kLoggingEventName (the daemon creates it when missing; the input is not
// read) and answers its name with the zero when the output has room;
// 0x830121AF counts one registration out. While any registration stands,
// the daemon sets the event after each record it queues.
#pragma once
#include <cstddef>
#include <cstdint>

#include "config/log_control_block.h"
#include "ring/ring.h"

namespace kestrel::eventlog {

inline constexpr const char* kLogControlBlockName = "VexLogControlBlock";
inline constexpr const char* kLoggingEventName = "VexThreadLoggingEvent";

inline constexpr std::uint32_t kEventQueueOffset = sizeof(LogControlBlock);
inline constexpr std::uint32_t kEventQueueCapacity = 16384;
inline constexpr std::uint32_t kEventQueueRegionSize = kRingHeaderSize + kEventQueueCapacity;
inline constexpr std::uint32_t kLogControlBlockSize = kEventQueueOffset + kEventQueueRegionSize;
static_assert(kEventQueueOffset % 8 == 0);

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
