/*
 * Implements the movable handle to a mutex or event and the waits on one or several of them. A
 * handle holds a single pointer, which is handed over on a move and cleared on close. Waiting on
 * one mutex goes directly to the mutex code; events and waits on several objects are passed to
 * detail::WaitObjects.
 */
#include "objects/waitable.h"

#include <array>
#include <utility>

#include "objects/futex.h"
#include "objects/object_store.h"
#include "objects/object_sync.h"
#include "objects/object_wait.h"

namespace kestrel::obj {

Waitable::~Waitable() { Close(); }

Waitable::Waitable(Waitable&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

Waitable& Waitable::operator=(Waitable&& other) noexcept {
  // Without this test a self-move would close the object it is meant to keep.
  if (this != &other) {
    Close();
    object_ = std::exchange(other.object_, nullptr);
  }
  return *this;
}

// On any status but success the handle keeps what it held before.
err::Status Waitable::Adopt(err::Status status, detail::SharedObject* object) {
  if (status == err::kSuccess) {
    Close();
    object_ = object;
  }
  return status;
}

// The pointer is cleared as it is passed on, so a later Close or the destructor cannot close the
// same object twice.
void Waitable::Close() { detail::CloseObject(std::exchange(object_, nullptr)); }

namespace {

WaitResult ResultOf(detail::Take take) {
  switch (take) {
    case detail::Take::kTaken: return {WaitStatus::kSignaled};
    case detail::Take::kAbandoned: return {WaitStatus::kAbandoned};
    // Busy covers both a single try that found the mutex owned and a deadline that ran out.
    case detail::Take::kBusy: return {WaitStatus::kTimeout};
    case detail::Take::kFailed: break;
  }
  return {WaitStatus::kFailed, 0, err::kGenFailure};
}

}  // namespace

WaitResult Waitable::Wait(std::uint32_t timeout_ms) const {
  if (!object_) return {WaitStatus::kFailed, 0, err::kInvalidHandle};
  if (!detail::IsMutex(*object_)) {
    detail::SharedObject* const one[] = {object_};
    return detail::WaitObjects(one, false, timeout_ms);
  }
  // One mutex sleeps in the pthread mutex, which its owner's death wakes at
  // once. A try reads no clock: takers that spin on it try often.
  if (timeout_ms == 0) return ResultOf(detail::TakeMutex(*object_, nullptr));
  const detail::Deadline deadline(timeout_ms);
  return ResultOf(detail::TakeMutex(*object_, &deadline));
}

WaitResult Waitable::WaitSeveral(std::span<const Waitable* const> objects, bool all, std::uint32_t timeout_ms) {
  // Must come before the copy, which writes into an array of fixed size.
  if (objects.size() > kMaximumWaitObjects) return {WaitStatus::kFailed, 0, err::kInvalidParameter};
  std::array<detail::SharedObject*, kMaximumWaitObjects> shared{};
  // A null entry or closed handle becomes a null pointer in its own place, so positions still
  // match the caller's and a reported index fits the caller's list.
  for (std::size_t i = 0; i < objects.size(); ++i) shared[i] = objects[i] ? objects[i]->object_ : nullptr;
  return detail::WaitObjects(std::span(shared.data(), objects.size()), all, timeout_ms);
}

WaitResult WaitForAny(std::span<const Waitable* const> objects, std::uint32_t timeout_ms) {
  return Waitable::WaitSeveral(objects, false, timeout_ms);
}

WaitResult WaitForAll(std::span<const Waitable* const> objects, std::uint32_t timeout_ms) {
  return Waitable::WaitSeveral(objects, true, timeout_ms);
}

}  // namespace kestrel::obj
