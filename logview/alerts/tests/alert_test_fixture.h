// The alert threads against a real alert broker in this process: each
// device handle the threads open is a client of the broker, and the codes
// the broker does not serve are recorded (the rule test answers as told).
// A window of the dashboard's class, the control panel stand-in and the
// decision lines are at hand for the cases.
#pragma once
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "alerts/alert_device.h"
#include "alerts/alert_threads.h"
#include "alerts/fragment_map.h"
#include "firewall/connection_record.h"
#include "testsupport/temp_root.h"
#include "vexdrv/alert_broker.h"
#include "winmsg/window.h"

namespace kestrel::vexlog::test {

struct Answered {
  std::uint32_t sender;
  std::uint32_t alert_code;
  std::uint32_t answer;
};

struct OtherCode {
  std::uint32_t code;
  std::vector<std::uint8_t> input;
};

// Waits on `lock`/`wake` until `done`; false when a hung case would wait on.
bool WaitUntil(std::mutex& lock, std::condition_variable& wake, const std::function<bool()>& done);

class BrokerBackend {
 public:
  BrokerBackend();

  vexdrv::AlertBroker& broker() { return broker_; }
  DeviceOpener Opener();

  // Raises an alert as service 0xA0 does.
  void Raise(std::uint32_t sender, std::uint32_t kind, std::uint32_t code, const std::string& data,
             std::uint32_t value_1 = 0, std::uint32_t value_2 = 0);
  // Waits for n answers in all; the answers so far.
  std::vector<Answered> WaitForAnswers(std::size_t n);
  std::vector<OtherCode> WaitForCodes(std::size_t n);
  std::vector<Answered> Answers();

  // What the rule test (0x8502201B) answers; none: the request fails.
  void SetRuleTest(std::optional<fwfilter::RuleTestAnswer> answer);
  std::uint32_t RuleTests();
  // Makes every fetch report `returned` bytes instead of the true count.
  void LieAboutFetchLength(std::optional<std::uint32_t> returned);

 private:
  class Device;
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<Answered> answers_;
  std::vector<OtherCode> codes_;
  std::optional<fwfilter::RuleTestAnswer> rule_;
  std::uint32_t rule_tests_ = 0;
  std::optional<std::uint32_t> fetch_returned_;
  device::ClientId next_client_ = 1;
  vexdrv::AlertBroker broker_;
};

// Messages a window received, in order.
class RecordingWindow {
 public:
  explicit RecordingWindow(std::string_view class_name);
  std::vector<std::uint32_t> WaitForMessages(std::size_t n);

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<std::uint32_t> messages_;
  std::unique_ptr<winmsg::Window> window_;
};

// The control panel stand-in's settings, through its exports.
class StandIn {
 public:
  StandIn();
  ~StandIn();
  static std::filesystem::path File();
  void SetAnswer(std::uint32_t alert_id, std::uint32_t answer) const { set_answer_(alert_id, answer); }
  std::uint32_t Calls(std::uint32_t alert_id) const { return calls_(alert_id); }
  void ScribbleHead(std::uint32_t value) const { scribble_(value); }

 private:
  void* library_ = nullptr;
  void (*set_answer_)(std::uint32_t, std::uint32_t) = nullptr;
  std::uint32_t (*calls_)(std::uint32_t) = nullptr;
  void (*scribble_)(std::uint32_t) = nullptr;
};

class AlertThreadsTest : public ::testing::Test {
 protected:
  // The setup of the cases: the broker's devices, the stand-in, recorded
  // decision lines, no dialogs, the real check for the dashboard's window.
  AlertSetup MakeSetup();
  std::vector<std::string> WaitForLines(std::size_t n);

  kestrel::test::TempRoot root_;
  BrokerBackend backend_;
  StandIn standin_;
  FragmentMap fragments_;
  std::mutex lines_lock_;
  std::condition_variable lines_wake_;
  std::vector<std::string> lines_;
};

}  // namespace kestrel::vexlog::test
