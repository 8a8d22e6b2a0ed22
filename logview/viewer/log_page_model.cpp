/*
 * Lists a log's sequence numbers and reads the events behind them on demand. Refresh takes the
 * newest number and the count from the statistics and counts down. Texts, Icon and Details all go
 * through Cached, which keeps the event of the last row asked for.
 */
#include "viewer/log_page_model.h"

#include "viewer/log_tabs.h"

namespace kestrel::logview {

void LogPageModel::Refresh(const EventCalls* calls, EventFileHandle* handle, const TypeFilter& filter) {
  calls_ = calls;
  // Without calls the handle is dropped too, so a set handle_ implies a set calls_.
  handle_ = calls ? handle : nullptr;
  rows_.clear();
  Forget();
  if (!handle_) return;
  EventStatistics stats{};
  const err::Status status = calls_->get_statistics(handle_, &stats);
  if ((status != err::kSuccess && status != 1) || stats.count == 0) return;
  rows_.reserve(stats.count);
  // Unsigned steps: the numbers may have wrapped past zero.
  for (std::uint32_t n = 0, sequence = stats.last; n < stats.count; ++n, --sequence) {
    if (tab_ == kTabSystem) {
      alignas(8) std::byte record[kRecordBufferSize];
      // Only the System tab reads events here, because its filter needs the type. An event that
      // fails to read or format gets no row there, while other tabs list it and show it empty.
      if (calls_->get(handle_, sequence, record, sizeof(record)) != err::kSuccess) continue;
      EventTexts texts;
      if (FormatEvent(calls_->format_record, handle_, record, &texts) != err::kSuccess) continue;
      if (!filter.Passes(tab_, texts.type)) continue;
    }
    rows_.push_back(sequence);
  }
}

const std::optional<EventTexts>& LogPageModel::Cached(int row) const {
  // The row number is the only key, so new rows or a changed log need Forget first. A failed read
  // is kept as well and not retried until then or until another row is asked for.
  if (row != cached_row_) {
    cached_row_ = row;
    cached_ = row >= 0 && static_cast<std::size_t>(row) < rows_.size() && calls_
                  ? ReadEvent(*calls_, handle_, rows_[static_cast<std::size_t>(row)])
                  : std::nullopt;
  }
  return cached_;
}

std::optional<EventTexts> LogPageModel::Event(int row) const { return Cached(row); }

void LogPageModel::Forget() const {
  cached_row_ = -1;
  cached_.reset();
}

std::vector<std::string> LogPageModel::Texts(int row) const {
  const auto& event = Cached(row);
  // One empty text for each column, so callers can index the result as for a readable row.
  if (!event) return std::vector<std::string>(Tab(tab_).columns.size());
  return ColumnTexts(tab_, *event);
}

int LogPageModel::Icon(int row) const {
  const auto& event = Cached(row);
  return event ? RowIcon(tab_, event->type, event->message) : kNoIcon;
}

std::string LogPageModel::Details(int row) const {
  const auto event = Event(row);
  return event ? event->message : std::string();
}

}  // namespace kestrel::logview

