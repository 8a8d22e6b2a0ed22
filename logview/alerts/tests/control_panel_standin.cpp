// A stand-in for the control panel's three custom alerts: each writes the
// answer that the test set for its alert id into the record and counts its
// calls. Tests reach the settings through the StandIn* entries.
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "coredriver/alert_record.h"

namespace {

struct StandIn {
  std::mutex lock;
  std::unordered_map<std::uint32_t, std::uint32_t> answers;  // alert id -> answer
  std::unordered_map<std::uint32_t, std::uint32_t> calls;    // alert id -> calls
  std::uint32_t head_scribble = 0;  // written over the head's other fields when non-zero
};

StandIn& TheStandIn() {
  static StandIn standin;
  return standin;
}

std::int32_t Answer(kestrel::coredriver::AlertRecord* request) {
  StandIn& s = TheStandIn();
  std::lock_guard guard(s.lock);
  const std::uint32_t id = request->head.alert_code;
  ++s.calls[id];
  if (const auto found = s.answers.find(id); found != s.answers.end()) request->head.answer = found->second;
  if (s.head_scribble) {
    request->head.core_tag = s.head_scribble;
    request->head.data_length = s.head_scribble;
  }
  return 1;
}

}  // namespace

extern "C" {

std::int32_t CookieCustomAlert(std::uint32_t, kestrel::coredriver::AlertRecord* request) { return Answer(request); }
std::int32_t AppletCustomAlert(std::uint32_t, kestrel::coredriver::AlertRecord* request) { return Answer(request); }
std::int32_t IpCustomAlert(std::uint32_t, kestrel::coredriver::AlertRecord* request) { return Answer(request); }

void StandInSetAnswer(std::uint32_t alert_id, std::uint32_t answer) {
  StandIn& s = TheStandIn();
  std::lock_guard guard(s.lock);
  s.answers[alert_id] = answer;
}

std::uint32_t StandInCalls(std::uint32_t alert_id) {
  StandIn& s = TheStandIn();
  std::lock_guard guard(s.lock);
  return s.calls[alert_id];
}

void StandInReset() {
  StandIn& s = TheStandIn();
  std::lock_guard guard(s.lock);
  s.answers.clear();
  s.calls.clear();
  s.head_scribble = 0;
}

void StandInScribbleHead(std::uint32_t value) {
  StandIn& s = TheStandIn();
  std::lock_guard guard(s.lock);
  s.head_scribble = value;
}

}  // extern "C"
