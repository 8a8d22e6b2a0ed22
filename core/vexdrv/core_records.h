// A copy of the alerts the filters raised, kept in memory when asked for so
// that tests can read it.
// Every call may come from any thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace kestrel::vexdrv {

// An alert as service 0xA0 takes it: the raiser's values and its data,
// held as `Data`.
template <class Data>
struct Alert {
  std::uint32_t sender_type = 0;
  std::uint32_t kind = 0;
  std::uint32_t alert_code = 0;
  std::uint32_t zero_1 = 0;
  std::uint32_t zero_2 = 0;
  std::uint32_t number = 0;
  void* requester = nullptr;
  Data data;
};

// Its data copied.
using RecordedAlert = Alert<std::vector<std::uint8_t>>;
// Its data still the raiser's: what a notice raise reads from without
// allocating.
using RaisedAlert = Alert<std::span<const std::uint8_t>>;

RecordedAlert RecordOf(const RaisedAlert& alert);  // the data copied
RaisedAlert ViewOf(const RecordedAlert& alert);    // valid while `alert` lives

class CoreRecords {
 public:
  // A copy of every alert the broker took (alert_broker.h), for tests to
  // read; kept only once asked for, since a running core would otherwise
  // grow by every alert it ever raised.
  void KeepAlerts(bool keep);
  bool KeepsAlerts() const;
  void AddAlert(RecordedAlert alert);
  std::vector<RecordedAlert> Alerts() const;

 private:
  mutable std::mutex lock_;
  std::atomic<bool> keep_alerts_{false};
  std::vector<RecordedAlert> alerts_;
};

}  // namespace kestrel::vexdrv
