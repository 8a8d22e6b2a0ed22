// The viewer's open logs: one handle slot per log id 0 to 15. A log that
// cannot be opened leaves its slot empty, and every action on it does nothing.
#pragma once
#include <array>
#include <cstdint>

#include "viewer/event_library.h"

namespace kestrel::logview {

inline constexpr std::uint32_t kOpenLogCount = 16;

class OpenLogs {
 public:
  explicit OpenLogs(const EventCalls* calls) : calls_(calls) {}
  ~OpenLogs() { CloseAll(); }
  OpenLogs(const OpenLogs&) = delete;
  OpenLogs& operator=(const OpenLogs&) = delete;

  // Takes the calls when it has none yet (the library could not be loaded before).
  void Bind(const EventCalls* calls) {
    if (!calls_) calls_ = calls;
  }

  // Opens every log whose slot is empty.
  void OpenAll();
  void CloseAll();
  // Clears every open log.
  void ResetAll();

  // The open handle of the log, or null.
  EventFileHandle* Handle(std::uint32_t log_id) const;
  const EventCalls* calls() const { return calls_; }

 private:
  const EventCalls* calls_;
  std::array<EventFileHandle*, kOpenLogCount> handles_{};
};

}  // namespace kestrel::logview
