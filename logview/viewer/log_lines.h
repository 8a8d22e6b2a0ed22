// The text forms of a tab's events: the lines of a saved tab file and of
// copied rows. Lines end in carriage return and line feed; messages are
// written whole, line breaks included.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "viewer/event_texts.h"
#include "viewer/row_texts.h"

namespace kestrel::logview {

// "<label> Event Log" and its line end.
std::string SavedFileHeader(int tab);

// System: type, date, time, source, message; other tabs: date, time, message.
std::string SavedLine(int tab, const EventTexts& event);

// Type, date, time, source and message, as "%s %s %s %s %s".
std::string CopiedLine(const EventTexts& event);

// Writes the tab's log to `file` (created or replaced): the header, then the
// events newest first that format and pass the filter. False, with nothing
// more done, when the file cannot be created or written.
bool SaveTabFile(const std::filesystem::path& file, int tab, const EventCalls& calls, EventFileHandle* handle,
                 const TypeFilter& filter);

// The copied lines of the events with these sequence numbers, in that order;
// events that cannot be read are left out.
std::string CopyEvents(const EventCalls& calls, EventFileHandle* handle, std::span<const std::uint32_t> sequences);

}  // namespace kestrel::logview
