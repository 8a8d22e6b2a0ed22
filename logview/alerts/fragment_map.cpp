/*
 * Keeps pairs of texts in a list, newest first, and rewrites a caller's buffer with the newest
 * pair whose second text ends the buffer's own text. The list and its byte total change together
 * under one mutex, so adding and looking up may happen on different threads.
 */
#include "alerts/fragment_map.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kestrel::vexlog {

bool FragmentMap::Add(std::uint32_t value_1, std::uint32_t value_2, std::span<const std::uint8_t> data) {
  const auto first_end = std::find(data.begin(), data.end(), 0);
  if (first_end == data.end()) return false;
  const auto second_end = std::find(first_end + 1, data.end(), 0);
  if (second_end == data.end()) return false;

  Entry entry{{value_1, value_2},
              static_cast<std::size_t>(first_end - data.begin()) + 1,
              static_cast<std::size_t>(second_end - first_end) - 1,
              data.size(),
              std::vector<char>(data.begin(), second_end + 1)};
  std::lock_guard guard(lock_);
  entries_.push_front(std::move(entry));
  total_ += data.size() + kEntryOverhead;
  // The total reaches 0 when the list is empty, so back() always has an entry. One entry above the
  // budget by itself pushes out the others and then itself.
  while (total_ > kBudget) {
    total_ -= entries_.back().data_length + kEntryOverhead;
    entries_.pop_back();
  }
  return true;
}

bool FragmentMap::Convert(char* buffer, std::size_t size) const {
  if (buffer == nullptr || size == 0) return false;
  const std::string_view text(buffer, strnlen(buffer, size));
  const bool terminated = text.size() < size;
  std::lock_guard guard(lock_);
  if (terminated) {
    for (const Entry& entry : entries_) {
      const std::string_view second(entry.data.data() + entry.first_length, entry.second_length);
      if (second.empty() || !text.ends_with(second)) continue;
      // The newest match decides: if its pair does not fit, older entries are not tried and the
      // buffer is emptied.
      if (entry.data.size() > size) break;
      std::memcpy(buffer, entry.data.data(), entry.data.size());
      return true;
    }
  }
  buffer[0] = '\0';
  return false;
}

std::size_t FragmentMap::TotalSize() const {
  std::lock_guard guard(lock_);
  return total_;
}

std::size_t FragmentMap::Entries() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

}  // namespace kestrel::vexlog
