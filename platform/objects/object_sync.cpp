#include "objects/object_sync.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace kestrel::obj::detail {

err::Status InitMutex(ObjectHeader& header) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return err::kNotEnoughMemory;
  int rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (rc == 0) rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&header.lock, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc == 0 ? err::kSuccess : err::kGenFailure;
}

err::Status InitEvent(ObjectHeader& header, bool manual_reset, bool initial_state) {
  header.manual_reset = manual_reset ? 1 : 0;
  header.signaled = initial_state ? 1 : 0;
  return err::kSuccess;
}

Take TakeMutex(SharedObject& object, const Deadline* deadline) {
  pthread_mutex_t* lock = &object.header->lock;
  int rc;
  if (!deadline) {
    rc = pthread_mutex_trylock(lock);
  } else if (deadline->infinite()) {
    rc = pthread_mutex_lock(lock);
  } else {
    rc = pthread_mutex_clocklock(lock, CLOCK_MONOTONIC, &deadline->at());
  }
  bool abandoned = false;
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(lock);
    abandoned = true;
    rc = 0;
  }
  if (rc == EBUSY || rc == ETIMEDOUT) return Take::kBusy;
  if (rc != 0) return Take::kFailed;
  object.owned.fetch_add(1);
  // Only a holder sets the flag, so while this thread holds the mutex a
  // clear flag stays clear: most takes need no write to it.
  std::atomic_ref pending(object.header->abandoned_pending);
  if (pending.load() != 0 && pending.exchange(0) != 0) abandoned = true;
  return abandoned ? Take::kAbandoned : Take::kTaken;
}

err::Status ReleaseMutex(SharedObject& object) {
  ObjectHeader& header = *object.header;
  if (pthread_mutex_unlock(&header.lock) != 0) return err::kNotOwner;
  object.owned.fetch_sub(1);
  std::atomic_ref(header.release_seq).fetch_add(1);
  // Threads that wait on a single mutex sleep in the pthread mutex itself; only
  // waits on several objects sleep on the release sequence.
  if (std::atomic_ref(header.multi_waiters).load() != 0) FutexWakeAll(&header.release_seq);
  return err::kSuccess;
}

err::Status SetEvent(SharedObject& object) {
  std::uint32_t* word = &object.header->signaled;
  // Sleepers only ever sleep on a clear event, so a set one has nobody to wake.
  if (std::atomic_ref(*word).exchange(1) == 0) FutexWakeAll(word);
  return err::kSuccess;
}

err::Status ResetEvent(SharedObject& object) {
  std::atomic_ref(object.header->signaled).store(0);
  return err::kSuccess;
}

Take TryTake(SharedObject& object) {
  ObjectHeader& header = *object.header;
  switch (header.kind) {
    case Kind::kMutex: return TakeMutex(object, nullptr);
    case Kind::kEvent: {
      std::atomic_ref signaled(header.signaled);
      if (header.manual_reset) return signaled.load() != 0 ? Take::kTaken : Take::kBusy;
      std::uint32_t expected = 1;
      return signaled.compare_exchange_strong(expected, 0) ? Take::kTaken : Take::kBusy;
    }
    case Kind::kSection: break;
  }
  return Take::kFailed;
}

void GiveBack(SharedObject& object, Take how) {
  ObjectHeader& header = *object.header;
  if (header.kind == Kind::kMutex) {
    // The next owner must still hear that the previous one died holding it.
    if (how == Take::kAbandoned) std::atomic_ref(header.abandoned_pending).store(1);
    ReleaseMutex(object);
  } else if (header.kind == Kind::kEvent && !header.manual_reset) {
    SetEvent(object);
  }
}

std::uint32_t* WakeWord(SharedObject& object) {
  return IsMutex(object) ? &object.header->release_seq : &object.header->signaled;
}

bool IsMutex(const SharedObject& object) { return object.header->kind == Kind::kMutex; }

}  // namespace kestrel::obj::detail
