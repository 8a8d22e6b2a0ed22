// Reporting events from user mode: the record is built, checked, stamped and
// appended to the daemon's shared event queue here, as the daemon does for
// control code 0x830121A7. When the queue is half full, the reporting thread
// drains it.
#pragma once
#include <cstdarg>
#include <cstdint>

namespace kestrel::eventlog {

// The tagged values in args, ended by type 0, as ELReportEvent takes them.
std::int32_t ReportEventV(std::uint32_t log_id, std::uint32_t source_id, std::uint32_t message_id,
                          std::uint32_t event_type, std::va_list args);

extern "C" {

// 1 when the library is ready, the log's logging is enabled, and the log's
// type mask and source bitmap both have the event's bit set; else 0.
std::int32_t ELTestEvent(std::uint32_t log_id, std::uint32_t source_id, std::uint32_t event_type);

// The record of the tagged values that follow (ended by type 0): -1 for a
// log id above 15, a type above 31 or a message id below 1000; 0 when
// ELTestEvent says the event is not wanted; kEventBadType or kEventTooLong
// for bad arguments; else 0 when it was queued, -1 otherwise.
std::int32_t ELReportEvent(std::uint32_t log_id, std::uint32_t source_id, std::uint32_t message_id,
                           std::uint32_t event_type, ...);

// The same around argument data that the caller encoded already; -1 when
// its length is 512 or more.
std::int32_t ELReportEventRaw(std::uint32_t log_id, std::uint32_t source_id, std::uint32_t message_id,
                              std::uint32_t event_type, const void* data, std::uint32_t length);

// One tagged value (type, then its value arguments) into the buffer: the
// bytes written in the low 16 bits, 0 when it does not fit or the type is invalid.
std::uint32_t ELPutEventData(void* buffer, std::uint32_t size, ...);

// A whole list ended by type 0: the bytes written in the low 16 bits, or 0
// with a single type 0 left at the buffer's start.
std::uint32_t ELPutEventDataEx(void* buffer, std::uint32_t size, ...);

}  // extern "C"

}  // namespace kestrel::eventlog
