#include "objects/object_wait.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>

#include "objects/futex.h"
#include "objects/object_sync.h"

namespace kestrel::obj::detail {
namespace {

// A mutex owner that dies wakes only the threads asleep in the pthread mutex,
// not those asleep on its release sequence, so a wait that includes mutexes
// looks again this often.
constexpr std::uint32_t kOwnerCheckMs = 50;

WaitResult Failed(err::Status error, std::uint32_t index = 0) { return {WaitStatus::kFailed, index, error}; }

// Counts this wait among the mutexes' multi-waiters, so that releases wake it.
class MultiWaiterMark {
 public:
  explicit MultiWaiterMark(std::span<SharedObject* const> objects) : objects_(objects) {
    for (SharedObject* object : objects_) {
      if (IsMutex(*object)) std::atomic_ref(object->header->multi_waiters).fetch_add(1);
    }
  }
  ~MultiWaiterMark() {
    for (SharedObject* object : objects_) {
      if (IsMutex(*object)) std::atomic_ref(object->header->multi_waiters).fetch_sub(1);
    }
  }
  MultiWaiterMark(const MultiWaiterMark&) = delete;
  MultiWaiterMark& operator=(const MultiWaiterMark&) = delete;

 private:
  std::span<SharedObject* const> objects_;
};

std::optional<WaitResult> TakeAny(std::span<SharedObject* const> objects) {
  for (std::uint32_t i = 0; i < objects.size(); ++i) {
    switch (TryTake(*objects[i])) {
      case Take::kTaken: return WaitResult{WaitStatus::kSignaled, i};
      case Take::kAbandoned: return WaitResult{WaitStatus::kAbandoned, i};
      case Take::kFailed: return Failed(err::kGenFailure, i);
      case Take::kBusy: break;
    }
  }
  return std::nullopt;
}

// Takes the objects in order; when one is missing, gives back those taken.
std::optional<WaitResult> TakeAll(std::span<SharedObject* const> objects) {
  std::array<Take, kMaximumWaitObjects> taken;
  for (std::uint32_t i = 0; i < objects.size(); ++i) {
    taken[i] = TryTake(*objects[i]);
    if (taken[i] == Take::kBusy || taken[i] == Take::kFailed) {
      for (std::uint32_t j = 0; j < i; ++j) GiveBack(*objects[j], taken[j]);
      if (taken[i] == Take::kFailed) return Failed(err::kGenFailure, i);
      return std::nullopt;
    }
  }
  for (std::uint32_t i = 0; i < objects.size(); ++i) {
    if (taken[i] == Take::kAbandoned) return WaitResult{WaitStatus::kAbandoned, i};
  }
  return WaitResult{WaitStatus::kSignaled, 0};
}

}  // namespace

WaitResult WaitObjects(std::span<SharedObject* const> objects, bool all, std::uint32_t timeout_ms) {
  if (objects.empty() || objects.size() > kMaximumWaitObjects) return Failed(err::kInvalidParameter);
  for (std::uint32_t i = 0; i < objects.size(); ++i) {
    if (!objects[i]) return Failed(err::kInvalidHandle, i);
    if (all && std::find(objects.begin(), objects.begin() + i, objects[i]) != objects.begin() + i) {
      return Failed(err::kInvalidParameter, i);
    }
  }
  const bool has_mutex = std::any_of(objects.begin(), objects.end(), [](SharedObject* o) { return IsMutex(*o); });
  const Deadline deadline(timeout_ms);
  MultiWaiterMark mark(objects);
  std::array<FutexWord, kMaximumWaitObjects> words;
  std::array<FutexWord, kMaximumWaitObjects> sleep_on;
  for (;;) {
    // Read the words before trying, so that a change after the try ends the sleep.
    for (std::size_t i = 0; i < objects.size(); ++i) {
      std::uint32_t* word = WakeWord(*objects[i]);
      words[i] = {word, std::atomic_ref(*word).load()};
    }
    if (auto result = all ? TakeAll(objects) : TakeAny(objects)) return *result;
    if (timeout_ms == 0 || deadline.Passed()) return {WaitStatus::kTimeout};

    // An all-wait leaves out events that were set: their words would not change.
    std::size_t count = 0;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (!all || IsMutex(*objects[i]) || words[i].expected == 0) sleep_on[count++] = words[i];
    }
    if (count == 0) continue;
    timespec slice;
    const timespec* until = nullptr;
    if (has_mutex) {
      slice = deadline.SoonerOf(kOwnerCheckMs);
      until = &slice;
    } else if (!deadline.infinite()) {
      until = &deadline.at();
    }
    if (FutexWaitAny(std::span(sleep_on.data(), count), until) == FutexResult::kFailed) {
      return Failed(err::kGenFailure);
    }
  }
}

}  // namespace kestrel::obj::detail
