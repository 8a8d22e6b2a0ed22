#include "vexdrv/core_records.h"

namespace kestrel::vexdrv {

void CoreRecords::KeepAlerts(bool keep) { keep_alerts_ = keep; }

bool CoreRecords::KeepsAlerts() const { return keep_alerts_; }

void CoreRecords::AddAlert(RecordedAlert alert) {
  if (!keep_alerts_) return;
  std::lock_guard guard(lock_);
  alerts_.push_back(std::move(alert));
}

std::vector<RecordedAlert> CoreRecords::Alerts() const {
  std::lock_guard guard(lock_);
  return alerts_;
}

}  // namespace kestrel::vexdrv
