/*
 * Turns binary records into EventTexts through the bound library calls. ReadEvent fetches one
 * record by its sequence number, while ForEachNewestFirst starts at the last record and steps
 * back. Both hold the record in a stack buffer and pass it to FormatEvent, which copies the result
 * into strings.
 */
#include "viewer/event_texts.h"

#include "read/event_format.h"

namespace kestrel::logview {

err::Status FormatEvent(FormatRecordFn format, EventFileHandle* handle, const void* record, EventTexts* out) {
  alignas(eventlog::FormattedEvent) std::byte text[kFormatBufferSize];
  const err::Status status = format(handle, record, text, sizeof(text));
  if (status != err::kSuccess) return status;
  // The fields are copied because the buffer ends with this call. On an error, out is left
  // untouched.
  const auto* event = reinterpret_cast<const eventlog::FormattedEvent*>(text);
  out->sequence = event->sequence;
  out->type = event->event_type;
  out->date = event->date;
  out->time = event->time;
  out->source = event->source;
  out->message = event->message;
  return err::kSuccess;
}

std::optional<EventTexts> ReadEvent(const EventCalls& calls, EventFileHandle* handle, std::uint32_t sequence) {
  if (!handle) return std::nullopt;
  alignas(8) std::byte record[kRecordBufferSize];
  if (calls.get(handle, sequence, record, sizeof(record)) != err::kSuccess) return std::nullopt;
  EventTexts texts;
  if (FormatEvent(calls.format_record, handle, record, &texts) != err::kSuccess) return std::nullopt;
  return texts;
}

void ForEachNewestFirst(const EventCalls& calls, EventFileHandle* handle,
                        const std::function<void(const EventTexts&)>& each) {
  if (!handle) return;
  EventStatistics stats{};
  // The numbers go unused; the call is made to bring the handle's copy up to date before the walk.
  calls.get_statistics(handle, &stats);
  alignas(8) std::byte record[kRecordBufferSize];
  for (err::Status status = calls.get_last(handle, record, sizeof(record)); status == err::kSuccess;
       status = calls.get_prev(handle, record, sizeof(record))) {
    EventTexts texts;
    // A record that does not format is skipped, whereas a failed read ends the walk.
    if (FormatEvent(calls.format_record, handle, record, &texts) == err::kSuccess) each(texts);
  }
}

}  // namespace kestrel::logview
