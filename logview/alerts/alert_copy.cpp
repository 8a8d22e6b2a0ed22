/*
 * Validates a fetched alert and copies it into a full-size record, from which bytes() later gives
 * back the same length.
 */
#include "alerts/alert_copy.h"

#include <cstring>

namespace kestrel::vexlog {

using coredriver::kAlertDataLimit;
using coredriver::kAlertHeadSize;

std::unique_ptr<AlertCopy> AlertCopy::FromFetched(std::span<const std::uint8_t> fetched) {
  if (fetched.size() < kAlertHeadSize) return nullptr;
  coredriver::AlertHead head{};
  std::memcpy(&head, fetched.data(), sizeof(head));
  // The limit is tested first, so the copy below cannot overrun the record. With a data length of
  // 10, exactly 58 bytes pass; 57 or 59 are refused.
  if (head.data_length > kAlertDataLimit || fetched.size() != kAlertHeadSize + head.data_length) return nullptr;
  std::unique_ptr<AlertCopy> copy(new AlertCopy);
  std::memcpy(&copy->record_, fetched.data(), fetched.size());
  return copy;
}

std::span<const std::uint8_t> AlertCopy::bytes() const {
  return {reinterpret_cast<const std::uint8_t*>(&record_), kAlertHeadSize + record_.head.data_length};
}

}  // namespace kestrel::vexlog
