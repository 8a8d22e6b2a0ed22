// One event as texts: what formatting makes of a record, copied out of the
// formatting buffer, and the walks over a log that the viewer's list, its
// export, copy and printing share.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "viewer/event_library.h"

namespace kestrel::logview {

// Room for one record and for its formatted texts.
inline constexpr std::uint32_t kRecordBufferSize = 540;
inline constexpr std::uint32_t kFormatBufferSize = 4096;

struct EventTexts {
  std::uint32_t sequence = 0;
  std::uint32_t type = 0;
  std::string date;
  std::string time;
  std::string source;
  std::string message;
};

// Formats `record` with `format` (EventFormatRecord, bound or linked): 0 and
// the texts, or the error of formatting.
err::Status FormatEvent(FormatRecordFn format, EventFileHandle* handle, const void* record, EventTexts* out);

// The event with `sequence`, read and formatted; none when either fails.
std::optional<EventTexts> ReadEvent(const EventCalls& calls, EventFileHandle* handle, std::uint32_t sequence);

// Brings the handle's copy up to date, then gives every event that formats,
// newest first. Nothing for a null handle.
void ForEachNewestFirst(const EventCalls& calls, EventFileHandle* handle,
                        const std::function<void(const EventTexts&)>& each);

}  // namespace kestrel::logview
