/*
 * Converts alerts between a borrowed view of the raiser's bytes and an owning copy, and keeps
 * copies in a mutex-guarded list while keeping is switched on.
 */
#include "vexdrv/core_records.h"

namespace kestrel::vexdrv {

RecordedAlert RecordOf(const RaisedAlert& alert) {
  return {alert.sender_type, alert.kind,      alert.alert_code,
          alert.zero_1,      alert.zero_2,    alert.number,
          alert.requester,   std::vector<std::uint8_t>(alert.data.begin(), alert.data.end())};
}

RaisedAlert ViewOf(const RecordedAlert& alert) {
  return {alert.sender_type, alert.kind, alert.alert_code, alert.zero_1, alert.zero_2, alert.number, alert.requester,
          alert.data};
}

void CoreRecords::KeepAlerts(bool keep) { keep_alerts_ = keep; }

bool CoreRecords::KeepsAlerts() const { return keep_alerts_; }

void CoreRecords::AddAlert(RecordedAlert alert) {
  // The flag is atomic, so this test needs no lock; switching it off leaves the alerts already
  // stored in place.
  if (!keep_alerts_) return;
  std::lock_guard guard(lock_);
  alerts_.push_back(std::move(alert));
}

std::vector<RecordedAlert> CoreRecords::Alerts() const {
  std::lock_guard guard(lock_);
  return alerts_;
}

}  // namespace kestrel::vexdrv
