// What taking, giving back and signalling mean for each kind of waitable
// object, on its shared header.
#pragma once
#include <cstdint>

#include "base/win32_errors.h"
#include "objects/futex.h"
#include "objects/object_store.h"

namespace kestrel::obj::detail {

enum class Take {
  kTaken,
  kAbandoned,  // a mutex whose owner ended holding it; now the caller's
  kBusy,
  kFailed,
};

// Robust (the owner's death releases it), recursive, shared between processes.
err::Status InitMutex(ObjectHeader& header);
err::Status InitEvent(ObjectHeader& header, bool manual_reset, bool initial_state);

// Takes the mutex for the calling thread: a try when deadline is null.
Take TakeMutex(SharedObject& object, const Deadline* deadline);
// kNotOwner when the calling thread does not own it.
err::Status ReleaseMutex(SharedObject& object);

err::Status SetEvent(SharedObject& object);
err::Status ResetEvent(SharedObject& object);

// One try at taking a mutex or an event (an auto-reset event is consumed).
Take TryTake(SharedObject& object);
// Undoes a take of TryTake that a wait for all objects cannot keep.
void GiveBack(SharedObject& object, Take how);

// The futex word that changes when the object may have become free.
std::uint32_t* WakeWord(SharedObject& object);

bool IsMutex(const SharedObject& object);

}  // namespace kestrel::obj::detail
