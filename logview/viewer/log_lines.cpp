/*
 * Builds the text lines for saved and copied events and writes a tab's log to a file. SaveTabFile
 * writes the header and then takes events from ForEachNewestFirst through the filter, SavedLine
 * and WriteAll. CopyEvents reads each sequence number by itself and gathers the lines in one
 * string.
 */
#include "viewer/log_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/unique_fd.h"
#include "viewer/log_tabs.h"

namespace kestrel::logview {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string line;
  // A flag, not a test for an empty line, so that an empty first part still gets its separator: ""
  // and "a" give " a" and the line end.
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) line += ' ';
    line += part;
    first = false;
  }
  line += kLineEnd;
  return line;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may take fewer bytes than asked: if it takes 4 of 10, the loop goes on with the other
    // 6.
    const ssize_t written = write(fd, text.data(), text.size());
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::string SavedFileHeader(int tab) { return std::string(Tab(tab).label) + " Event Log" + std::string(kLineEnd); }

std::string SavedLine(int tab, const EventTexts& event) {
  if (tab == kTabSystem) return Joined({FileTypeName(event.type), event.date, event.time, event.source, event.message});
  return Joined({event.date, event.time, event.message});
}

std::string CopiedLine(const EventTexts& event) {
  return Joined({CopyTypeName(event.type), event.date, event.time, event.source, event.message});
}

bool SaveTabFile(const std::filesystem::path& file, int tab, const EventCalls& calls, EventFileHandle* handle,
                 const TypeFilter& filter) {
  const base::UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return false;
  bool ok = WriteAll(fd.get(), SavedFileHeader(tab));
  ForEachNewestFirst(calls, handle, [&](const EventTexts& event) {
    // The walk cannot be stopped from here, so after a failed write the remaining events are still
    // read but no longer written.
    if (ok && filter.Passes(tab, event.type)) ok = WriteAll(fd.get(), SavedLine(tab, event));
  });
  return ok;
}

std::string CopyEvents(const EventCalls& calls, EventFileHandle* handle, std::span<const std::uint32_t> sequences) {
  std::string text;
  for (std::uint32_t sequence : sequences) {
    if (const auto event = ReadEvent(calls, handle, sequence)) text += CopiedLine(*event);
  }
  return text;
}

}  // namespace kestrel::logview
