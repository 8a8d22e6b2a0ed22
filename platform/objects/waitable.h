// A handle to a mutex or an event: movable, closed when destroyed. A named
// object lives while any process holds a handle to it.
#pragma once
#include <cstdint>
#include <span>

#include "objects/wait_result.h"

namespace kestrel::obj {

namespace detail {
struct SharedObject;
}

class Waitable;

// Takes the first of the objects that can be taken (the lowest index), waiting
// up to timeout_ms (kInfinite: without limit; 0: a single try).
WaitResult WaitForAny(std::span<const Waitable* const> objects, std::uint32_t timeout_ms);

// Takes every object once all of them can be taken. They are taken one by one
// and given back when one is missing, so another waiter may briefly see an
// auto-reset event or a mutex taken that this wait then lets go.
WaitResult WaitForAll(std::span<const Waitable* const> objects, std::uint32_t timeout_ms);

class Waitable {
 public:
  ~Waitable();
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;

  bool valid() const { return object_ != nullptr; }
  void Close();

  // Takes this object: owns a mutex (recursively), consumes an auto-reset
  // event, sees a manual-reset event set.
  WaitResult Wait(std::uint32_t timeout_ms) const;

 protected:
  Waitable() = default;
  explicit Waitable(detail::SharedObject* object) : object_(object) {}
  Waitable(Waitable&& other) noexcept;
  Waitable& operator=(Waitable&& other) noexcept;

  // On success, makes this the handle of object (closing any it held before).
  err::Status Adopt(err::Status status, detail::SharedObject* object);

  detail::SharedObject* object_ = nullptr;

 private:
  static WaitResult WaitSeveral(std::span<const Waitable* const> objects, bool all, std::uint32_t timeout_ms);

  friend WaitResult WaitForAny(std::span<const Waitable* const>, std::uint32_t);
  friend WaitResult WaitForAll(std::span<const Waitable* const>, std::uint32_t);
};

}  // namespace kestrel::obj
