// The rows of one tab: the sequence numbers of its events, newest first, as
// the last refresh found them. Nothing of an event is kept: a row's texts are
// read and formatted when asked for, so a row whose event has been dropped
// from the log since shows nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viewer/event_texts.h"
#include "viewer/row_texts.h"

namespace kestrel::logview {

class LogPageModel {
 public:
  explicit LogPageModel(int tab) : tab_(tab) {}

  // Brings the log's copy up to date and lists its sequence numbers from the
  // newest down; on the System tab only events that pass the filter. A null
  // handle (a log that could not be opened) gives no rows.
  void Refresh(const EventCalls* calls, EventFileHandle* handle, const TypeFilter& filter);

  int tab() const { return tab_; }
  const std::vector<std::uint32_t>& rows() const { return rows_; }

  // The row's event; none when it can no longer be read or formatted.
  std::optional<EventTexts> Event(int row) const;

  // The row's column texts and icon; empty texts and kNoIcon for an unreadable row.
  std::vector<std::string> Texts(int row) const;
  int Icon(int row) const;

  // The whole message of the row's event, or the empty text.
  std::string Details(int row) const;

  // Drops the one formatted event kept for drawing; called whenever the
  // log's copy may have changed since (another action refreshed it).
  void Forget() const;

 private:
  // One row's event, formatted once for all the columns a draw asks for.
  const std::optional<EventTexts>& Cached(int row) const;

  int tab_;
  const EventCalls* calls_ = nullptr;
  EventFileHandle* handle_ = nullptr;
  std::vector<std::uint32_t> rows_;
  mutable int cached_row_ = -1;
  mutable std::optional<EventTexts> cached_;
};

}  // namespace kestrel::logview
