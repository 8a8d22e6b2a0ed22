// The fragment map fed by notice 10001: pairs of texts, newest first, kept
// within a byte budget, and looked up by the end of a text (URLconvert).
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <span>
#include <vector>

namespace kestrel::vexlog {

class FragmentMap {
 public:
  // The budget of all entries, each counted as its data length plus 24.
  static constexpr std::size_t kBudget = 32000;
  static constexpr std::size_t kEntryOverhead = 24;

  // Stores the notice's two values and its data, which must be two texts,
  // each ended by a NUL, within `data` (bytes after the second NUL are
  // ignored). Drops the oldest entries while the budget is exceeded. False,
  // and nothing changed, for data of any other shape.
  bool Add(std::uint32_t value_1, std::uint32_t value_2, std::span<const std::uint8_t> data);

  // See URLconvert (vexlog_alert_exports.h).
  bool Convert(char* buffer, std::size_t size) const;

  std::size_t TotalSize() const;
  std::size_t Entries() const;

 private:
  struct Entry {
    std::uint32_t values[2];
    std::size_t first_length;   // first text with its NUL
    std::size_t second_length;  // second text without its NUL
    std::size_t data_length;    // D of the notice, what the budget counts
    std::vector<char> data;     // first text, NUL, second text, NUL
  };

  mutable std::mutex lock_;
  std::list<Entry> entries_;  // newest first
  std::size_t total_ = 0;
};

}  // namespace kestrel::vexlog
