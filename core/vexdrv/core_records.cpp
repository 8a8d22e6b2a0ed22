#include "vexdrv/core_records.h"

namespace kestrel::vexdrv {

void CoreRecords::AddAlert(RecordedAlert alert) {
  std::lock_guard guard(lock_);
  alerts_.push_back(std::move(alert));
}

std::vector<RecordedAlert> CoreRecords::Alerts() const {
  std::lock_guard guard(lock_);
  return alerts_;
}

}  // namespace kestrel::vexdrv
