#include "report/event_thread.h"

#include <array>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "config/log_control_block_location.h"
#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "objects/event.h"
#include "objects/waitable.h"
#include "report/drain_queue.h"
#include "report/event_library.h"

namespace kestrel::eventlog {
namespace {

struct ThreadState {
  std::mutex lock;  // serialises create and close within the process
  obj::Event exit_event;
  obj::Event logging_event;
  std::thread thread;
  std::atomic<bool> ended{false};
  std::atomic<std::int32_t> result{-1};
};

ThreadState& State() {
  static ThreadState state;
  return state;
}

// How long a woken thread lets records gather before it drains. Reporters
// set the logging event only for a record that finds the queue empty, so a
// burst costs one wake-up and one drain per gathering instead of one per
// record or two; the exit event cuts the gathering short.
constexpr std::uint32_t kGatherMs = 1;

std::int32_t ThreadMain(const obj::Event* logging_event, const obj::Event* exit_event) {
  const std::array<const obj::Waitable*, 2> objects{logging_event, exit_event};
  for (;;) {
    obj::WaitResult woke = obj::WaitForAny(objects, obj::kInfinite);
    if (woke.status == obj::WaitStatus::kFailed) return static_cast<std::int32_t>(woke.error);
    if (woke.status != obj::WaitStatus::kSignaled) return -1;
    if (woke.index == 0) {
      const obj::WaitResult ended = exit_event->Wait(kGatherMs);
      if (ended.status == obj::WaitStatus::kFailed) return static_cast<std::int32_t>(ended.error);
      if (ended.status == obj::WaitStatus::kSignaled) woke.index = 1;
    }
    DrainQueue();
    if (woke.index == 1) return 0;
  }
}

// The handle value sent with the registration codes; the daemon reads only the code.
const void* HandleValue(const obj::Event& event) { return &event; }

void StopThread(ThreadState& s) {
  if (s.exit_event.valid()) {
    s.exit_event.Set();
    if (s.thread.joinable()) s.thread.join();
    s.exit_event = obj::Event();
  }
  if (s.logging_event.valid()) {
    driver::DriverRequest(driver::kCodeUnregisterLoggingEvent, HandleValue(s.logging_event), 0, nullptr, 0, nullptr);
    s.logging_event = obj::Event();
  }
}

}  // namespace

std::int32_t EventCreateThread() {
  if (!EventLibraryReady()) return -1;
  ThreadState& s = State();
  std::lock_guard guard(s.lock);
  if (s.thread.joinable()) {
    // One thread per process; one that ended by itself is cleaned up first.
    if (!s.ended) return 0;
    StopThread(s);
  }
  err::Status status =
      obj::Event::Create(kThreadExitEventName, false, false, obj::Security::kDefault, &s.exit_event);
  // An exit event that another process keeps open may still be set from a
  // thread that had ended already; it must not end the new one at once.
  if (status == err::kSuccess) status = s.exit_event.Reset();
  if (status == err::kSuccess) {
    status = obj::Event::Create(kLoggingEventName, false, false, obj::Security::kDefault, &s.logging_event);
  }
  if (status != err::kSuccess) {
    s.exit_event = obj::Event();
    s.logging_event = obj::Event();
    return static_cast<std::int32_t>(status);
  }
  try {
    s.ended = false;
    s.thread = std::thread([&s] {
      s.result = ThreadMain(&s.logging_event, &s.exit_event);
      s.ended = true;
    });
  } catch (const std::system_error&) {
    s.exit_event = obj::Event();
    s.logging_event = obj::Event();
    return kThreadNotCreated;
  }
  driver::DriverRequest(driver::kCodeRegisterLoggingEvent, HandleValue(s.logging_event), 0, nullptr, 0, nullptr);
  return 0;
}

std::int32_t EventCloseThread() {
  if (!EventLibraryReady()) return -1;
  ThreadState& s = State();
  std::lock_guard guard(s.lock);
  DrainAndFlush();
  StopThread(s);
  return 0;
}

std::int32_t EventThreadResult() {
  const ThreadState& s = State();
  return s.ended ? s.result.load() : -1;
}

}  // namespace kestrel::eventlog
