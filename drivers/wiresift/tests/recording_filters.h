// Filter functions of a stand-in firewall engine, for the classifier's
// tests: each call is recorded with the protocol it was asked for, and each
// protocol answers the result the test chose.
#pragma once
#include <cstdint>
#include <vector>

#include "wiresift/classify.h"

namespace kestrel::wiresift::test {

struct FilterCall {
  char protocol;  // 'T', 'U' or 'I'
  std::uint32_t direction;
  std::uint32_t first;
  std::uint32_t destination;
  std::uint32_t second;
  std::uint32_t source;
  std::uint32_t tag;

  bool operator==(const FilterCall&) const = default;
};

struct RecordedEvent {
  std::uint32_t message;
  std::string protocol;
  std::uint32_t source;
  std::uint32_t destination;
  bool operator==(const RecordedEvent&) const = default;
};

// One recorder at a time (the filter functions are plain functions).
class RecordingFilters {
 public:
  RecordingFilters();
  ~RecordingFilters();

  // A context whose getters hand out the recording functions.
  void Install(ClassifierContext& context);

  std::uint32_t tcp_result = fwfilter::kFilterPass;
  std::uint32_t udp_result = fwfilter::kFilterPass;
  std::uint32_t icmp_result = fwfilter::kFilterPass;
  std::vector<FilterCall> calls;
  std::vector<RecordedEvent> events;
};

}  // namespace kestrel::wiresift::test
