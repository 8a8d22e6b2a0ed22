// An alert as the dispatcher fetched it, copied into a whole zero-filled
// record: the control panel's dialogs read their fields at fixed offsets, so
// a short alert must not let them read past the copy.
#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "coredriver/alert_record.h"

namespace kestrel::vexlog {

class AlertCopy {
 public:
  // The fetched bytes when they are one alert: at least the head, a data
  // length within the record, and exactly 48 + D bytes. Null otherwise.
  static std::unique_ptr<AlertCopy> FromFetched(std::span<const std::uint8_t> fetched);

  coredriver::AlertRecord& record() { return record_; }
  const coredriver::AlertHead& head() const { return record_.head; }
  std::span<const std::uint8_t> data() const { return {record_.data, record_.head.data_length}; }

  // The bytes that go back to the core daemon: head and data.
  std::span<const std::uint8_t> bytes() const;

 private:
  AlertCopy() = default;
  coredriver::AlertRecord record_{};
};

}  // namespace kestrel::vexlog
