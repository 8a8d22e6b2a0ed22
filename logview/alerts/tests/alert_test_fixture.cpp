/*
 * Runs the alert threads against an alert broker in the same process and records what they do.
 * Each device from the opener is one client: listener, fetch and return requests go to the broker,
 * the rule test answers from a preset value, and other codes are just logged. Recordings are
 * appended under a mutex and signalled, so a test raises an alert and waits until enough has
 * arrived. They are not cleared between waits, so the counts to wait for are running totals.
 */
#include "alerts/tests/alert_test_fixture.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>

#include "driverchannel/control_codes.h"
#include "registry/registry.h"
#include "vexdrv/core_records.h"

namespace kestrel::vexlog::test {

// `done` runs with `lock` held, so it must read the shared data directly; calling a method that
// takes the same mutex would deadlock. Gives up after five seconds and returns what `done` says
// then.
bool WaitUntil(std::mutex& lock, std::condition_variable& wake, const std::function<bool()>& done) {
  std::unique_lock guard(lock);
  return wake.wait_for(guard, std::chrono::seconds(5), done);
}

class BrokerBackend::Device final : public AlertDevice {
 public:
  Device(BrokerBackend& backend, device::ClientId client) : backend_(backend), client_(client) {}
  ~Device() override { backend_.broker_.ClientClosed(client_); }

  bool Request(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
               std::uint32_t output_size, std::uint32_t* returned) override {
    std::uint32_t count = 0;
    // Callers may pass no count; the local one lets the code below write through the pointer
    // regardless.
    if (!returned) returned = &count;
    *returned = 0;
    switch (code) {
      case driver::kCodeRegisterAlertListener:
      case driver::kCodeUnregisterAlertListener:
      case driver::kCodeReturnAlert:
        return backend_.broker_.Control(client_, code, input, input_length, output, output_size, returned);
      case driver::kCodeFetchAlert: {
        const bool ok = backend_.broker_.Control(client_, code, input, input_length, output, output_size, returned);
        // Taken only after the broker has returned, because the broker's answer callback takes
        // this mutex too and std::mutex is not recursive.
        std::lock_guard guard(backend_.lock_);
        // Changes the reported count, not the bytes fetched. A failed or empty fetch keeps its own
        // result.
        if (ok && *returned && backend_.fetch_returned_) *returned = *backend_.fetch_returned_;
        return ok;
      }
      case driver::kCodeFirewallRuleTest: {
        std::lock_guard guard(backend_.lock_);
        // Counted before the checks, so a rule test that fails for lack of a preset answer counts
        // as well.
        ++backend_.rule_tests_;
        if (!backend_.rule_ || input_length != sizeof(fwfilter::ConnectionRecord) || output_size < 12) return false;
        std::memcpy(output, &*backend_.rule_, sizeof(*backend_.rule_));
        *returned = sizeof(*backend_.rule_);
        return true;
      }
      default: {
        const auto* bytes = static_cast<const std::uint8_t*>(input);
        std::lock_guard guard(backend_.lock_);
        // The input is copied because the caller's buffer need not outlive the request.
        backend_.codes_.push_back({code, input_length ? std::vector<std::uint8_t>(bytes, bytes + input_length)
                                                      : std::vector<std::uint8_t>{}});
        backend_.wake_.notify_all();
        return true;
      }
    }
  }

  bool Connected() const override { return true; }

 private:
  BrokerBackend& backend_;
  const device::ClientId client_;
};

// broker_ is the last member, so what its callback uses is built before it and destroyed after it.
BrokerBackend::BrokerBackend()
    : broker_([this](const vexdrv::RecordedAlert& alert, std::uint32_t answer) {
        std::lock_guard guard(lock_);
        answers_.push_back({alert.sender_type, alert.alert_code, answer});
        wake_.notify_all();
      }) {}

DeviceOpener BrokerBackend::Opener() {
  return [this]() -> std::unique_ptr<AlertDevice> {
    std::lock_guard guard(lock_);
    return std::make_unique<Device>(*this, next_client_++);
  };
}

void BrokerBackend::Raise(std::uint32_t sender, std::uint32_t kind, std::uint32_t code, const std::string& data,
                          std::uint32_t value_1, std::uint32_t value_2) {
  vexdrv::RecordedAlert alert;
  alert.sender_type = sender;
  alert.kind = kind;
  alert.alert_code = code;
  alert.zero_1 = value_1;
  alert.zero_2 = value_2;
  alert.data.assign(data.begin(), data.end());
  // Inside this helper a failed ASSERT ends only Raise(); the calling test runs on.
  ASSERT_EQ(broker_.Raise(std::move(alert), nullptr), 0u);
}

std::vector<Answered> BrokerBackend::WaitForAnswers(std::size_t n) {
  // The outcome of the wait is not passed on: after a timeout the caller gets fewer than n
  // answers, so it should check the size before using back() or an index.
  WaitUntil(lock_, wake_, [&] { return answers_.size() >= n; });
  return Answers();
}

std::vector<Answered> BrokerBackend::Answers() {
  std::lock_guard guard(lock_);
  return answers_;
}

std::vector<OtherCode> BrokerBackend::WaitForCodes(std::size_t n) {
  WaitUntil(lock_, wake_, [&] { return codes_.size() >= n; });
  std::lock_guard guard(lock_);
  return codes_;
}

void BrokerBackend::SetRuleTest(std::optional<fwfilter::RuleTestAnswer> answer) {
  std::lock_guard guard(lock_);
  rule_ = answer;
}

std::uint32_t BrokerBackend::RuleTests() {
  std::lock_guard guard(lock_);
  return rule_tests_;
}

void BrokerBackend::LieAboutFetchLength(std::optional<std::uint32_t> returned) {
  std::lock_guard guard(lock_);
  fetch_returned_ = returned;
}

RecordingWindow::RecordingWindow(std::string_view class_name) {
  // The window's procedure runs on its own thread, hence the lock. window_ is declared last, so it
  // is destroyed before the members the procedure writes to.
  EXPECT_EQ(winmsg::Window::Create(
                class_name, std::nullopt,
                [this](std::uint32_t msg, std::uintptr_t, std::intptr_t) -> std::intptr_t {
                  std::lock_guard guard(lock_);
                  messages_.push_back(msg);
                  wake_.notify_all();
                  return 0;
                },
                winmsg::Dispatch::kOwnThread, &window_),
            err::kSuccess);
}

std::vector<std::uint32_t> RecordingWindow::WaitForMessages(std::size_t n) {
  WaitUntil(lock_, wake_, [&] { return messages_.size() >= n; });
  std::lock_guard guard(lock_);
  return messages_;
}

std::filesystem::path StandIn::File() { return std::filesystem::path(KESTREL_STANDIN_DIR) / "libvexcpl.so"; }

// The dynamic loader keeps one copy of a library per process, so code that loads the same path
// shares its state with this handle.
StandIn::StandIn() : library_(dlopen(File().c_str(), RTLD_NOW | RTLD_LOCAL)) {
  EXPECT_NE(library_, nullptr) << dlerror();
  // A constructor cannot use ASSERT, which returns a value; this return leaves the function
  // pointers null after a failed load.
  if (!library_) return;
  set_answer_ = reinterpret_cast<decltype(set_answer_)>(dlsym(library_, "StandInSetAnswer"));
  calls_ = reinterpret_cast<decltype(calls_)>(dlsym(library_, "StandInCalls"));
  scribble_ = reinterpret_cast<decltype(scribble_)>(dlsym(library_, "StandInScribbleHead"));
  reinterpret_cast<void (*)()>(dlsym(library_, "StandInReset"))();
}

StandIn::~StandIn() {
  if (library_) dlclose(library_);
}

AlertSetup AlertThreadsTest::MakeSetup() {
  AlertSetup setup;
  setup.open_device = backend_.Opener();
  setup.control_panel = StandIn::File();
  // The line is copied into a string, since the view need not stay valid after the call. The
  // lambda holds `this`, so threads given this setup must stop before the fixture goes.
  setup.default_ui.report = [this](std::string_view line) {
    std::lock_guard guard(lines_lock_);
    lines_.emplace_back(line);
    lines_wake_.notify_all();
  };
  setup.idle_poll_ms = 5;
  return setup;
}

std::vector<std::string> AlertThreadsTest::WaitForLines(std::size_t n) {
  WaitUntil(lines_lock_, lines_wake_, [&] { return lines_.size() >= n; });
  std::lock_guard guard(lines_lock_);
  return lines_;
}

}  // namespace kestrel::vexlog::test
