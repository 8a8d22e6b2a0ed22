// Events: manual-reset (stays set until Reset; a set event lets every wait
// through) and auto-reset (a set lets exactly one wait through, then clears;
// set with nobody waiting, it stays set for the next wait).
#pragma once
#include <string_view>

#include "base/win32_errors.h"
#include "objects/object_security.h"
#include "objects/waitable.h"

namespace kestrel::obj {

class Event : public Waitable {
 public:
  Event() = default;
  Event(Event&&) noexcept = default;
  Event& operator=(Event&&) noexcept = default;

  // Creates the named event, or opens it when it exists (then *already_existed
  // is true and the other arguments are ignored). An empty name makes an
  // unnamed event. kInvalidHandle when the name belongs to another kind.
  static err::Status Create(std::string_view name, bool manual_reset, bool initial_state, Security security,
                            Event* out, bool* already_existed = nullptr);

  // Opens an event that some process holds; kFileNotFound when none does.
  static err::Status Open(std::string_view name, Event* out);

  err::Status Set() const;
  err::Status Reset() const;
};

}  // namespace kestrel::obj
