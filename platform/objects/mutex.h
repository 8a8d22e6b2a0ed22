// Mutexes: owned per thread, recursively; a mutex whose owning thread or
// process ends while holding it goes to the next waiter as abandoned.
#pragma once
#include <string_view>

#include "base/win32_errors.h"
#include "objects/object_security.h"
#include "objects/waitable.h"

namespace kestrel::obj {

class Mutex : public Waitable {
 public:
  Mutex() = default;
  Mutex(Mutex&&) noexcept = default;
  Mutex& operator=(Mutex&&) noexcept = default;

  // Creates the named mutex, or opens it when it exists (then *already_existed
  // is true and initially_owned and security are ignored). An empty name makes
  // an unnamed mutex, shared only with forked children. kInvalidHandle when the
  // name belongs to an object of another kind; kInvalidName for a bad name.
  static err::Status Create(std::string_view name, bool initially_owned, Security security, Mutex* out,
                            bool* already_existed = nullptr);

  // Opens a mutex that some process holds; kFileNotFound when none does.
  static err::Status Open(std::string_view name, Mutex* out);

  // Gives up one level of the calling thread's ownership; kNotOwner when the
  // calling thread does not own it.
  err::Status Release() const;
};

}  // namespace kestrel::obj
