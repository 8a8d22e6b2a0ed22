/*
 * Carries alerts from the daemon to the assistants and answered questions back. Dispatch fetches a
 * record, Handle copies it into the queue of the matching assistant, RunAssistant takes it out,
 * Work writes an answer into the copy, and GiveBack returns it. The connection, the stop flag and
 * each queue have their own lock, and none is held while an alert is fetched or worked on. The
 * assistants_ array has no lock: Start fills it before the dispatcher runs, and Stop clears it
 * after the dispatcher has ended.
 */
#include "alerts/alert_threads.h"

#include <pthread.h>

#include <cstring>
#include <string>

#include "alerts/alert_dialog.h"
#include "alerts/notice_work.h"
#include "driverchannel/control_codes.h"
#include "firewall/connection_record.h"
#include "objects/waitable.h"

namespace kestrel::vexlog {
namespace {

using coredriver::AwaitsAnswer;
using coredriver::kAlertHeadSize;

// The answers of firewall questions.
constexpr std::uint32_t kAnswerBlock = 5;
constexpr std::uint32_t kAnswerPermit = 6;

// Prefix "PLX_ALERT_PENDING_" with n = 3 gives "PLX_ALERT_PENDING_3", the firewall assistant's
// event.
std::string EventName(const char* prefix, std::size_t n) { return prefix + std::to_string(n); }

}  // namespace

AlertSetup DefaultAlertSetup(const EventLibraryCalls& events) {
  AlertSetup setup;
  setup.default_ui.format = events.format();
  // The function pointer is captured by value, so the setup does not depend on how long `events`
  // lives.
  setup.default_ui.report = [report = events.report()](std::string_view line) { ReportDecision(report, line); };
  setup.default_ui.show = ShowAlertDialog;
  return setup;
}

// control_panel_ reads its path from setup_, which works because setup_ is declared first in the
// class and so is initialised first.
AlertThreads::AlertThreads(AlertSetup setup, FragmentMap& fragments)
    : setup_(std::move(setup)), control_panel_(setup_.control_panel), fragments_(fragments) {}

AlertThreads::~AlertThreads() { Stop(); }

bool AlertThreads::Start() {
  if (running_) return true;
  listener_ = setup_.open_device();
  if (!listener_) return false;
  for (std::size_t n = 0; n < kAssistantCount; ++n) {
    auto entry = std::make_unique<AssistantEntry>();
    entry->assistant = static_cast<Assistant>(n);
    entry->device = setup_.open_device();
    bool pending_existed = false;
    bool exit_existed = false;
    // An event that already existed counts as a failure too. The entry at hand is not yet in
    // assistants_ and has no thread, so it is freed on return, while Stop ends the assistants
    // started before it.
    if (!entry->device ||
        obj::Event::Create(EventName("PLX_ALERT_PENDING_", n), false, false, obj::Security::kDefault, &entry->pending,
                           &pending_existed) != err::kSuccess ||
        obj::Event::Create(EventName("PLX_ALERT_EXIT_", n), false, false, obj::Security::kDefault, &entry->exit,
                           &exit_existed) != err::kSuccess ||
        pending_existed || exit_existed) {
      Stop();
      return false;
    }
    // The reference stays good after the move below, since only the owning pointer moves and the
    // entry keeps its place on the heap.
    AssistantEntry& started = *entry;
    assistants_[n] = std::move(entry);
    started.thread = std::thread([this, &started] { RunAssistant(started); });
  }
  // Started last, so that Handle finds every assistant in place.
  dispatcher_ = std::thread([this] { Dispatch(); });
  running_ = true;
  return true;
}

// The order matters. The dispatcher ends first, so nothing is queued to an entry being freed; the
// assistants end next, while the listening connection can still take their answers; only then are
// the connection and the control panel's library, whose code they may be running, let go. Clearing
// stopping_ at the end lets Start run again. After a partial start the joinable and null checks
// skip what was never made.
void AlertThreads::Stop() {
  {
    std::lock_guard guard(stop_lock_);
    stopping_ = true;
  }
  stop_wake_.notify_all();
  if (dispatcher_.joinable()) dispatcher_.join();
  for (std::unique_ptr<AssistantEntry>& entry : assistants_) {
    if (!entry) continue;
    if (entry->exit.valid() && entry->thread.joinable()) {
      // The exit event is noticed only at the assistant's wait, so one that is working through its
      // queue empties it first, and the join lasts that long.
      entry->exit.Set();
      entry->thread.join();
    }
    entry.reset();
  }
  Unregister();
  control_panel_.Unload();
  {
    std::lock_guard guard(stop_lock_);
    stopping_ = false;
  }
  running_ = false;
}

void AlertThreads::Unregister() {
  std::lock_guard guard(listener_lock_);
  if (listener_ && registration_ != 0) {
    const std::uint32_t value = registration_;
    registration_ = 0;
    listener_->Request(driver::kCodeUnregisterAlertListener, &value, sizeof(value), nullptr, 0, nullptr);
  }
  listener_.reset();
}

bool AlertThreads::WaitForStop(std::uint32_t ms) {
  std::unique_lock guard(stop_lock_);
  // The predicate is tested before sleeping as well, so a stop flagged just before this call is
  // not missed. True means stop, false that the time ran out.
  return stop_wake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

bool AlertThreads::Listen() {
  std::lock_guard guard(listener_lock_);
  if (!listener_ || !listener_->Connected()) {
    // A registration belongs to the connection it was made on, so a new connection starts without
    // one and registers below.
    registration_ = 0;
    listener_ = setup_.open_device();
    if (!listener_) return false;
  }
  if (registration_ == 0) {
    std::uint32_t value = 0;
    std::uint32_t returned = 0;
    if (listener_->Request(driver::kCodeRegisterAlertListener, nullptr, 0, &value, sizeof(value), &returned) &&
        returned == sizeof(value))
      registration_ = value;
  }
  return registration_ != 0;
}

void AlertThreads::Dispatch() {
  std::vector<std::uint8_t> buffer(coredriver::kAlertRecordLimit);
  for (;;) {
    std::uint32_t returned = 0;
    bool fetched = false;
    if (Listen()) {
      // The shared copy keeps this connection alive for the whole request, and the lock is free
      // meanwhile for assistants giving answers back.
      std::shared_ptr<AlertDevice> listener;
      {
        std::lock_guard guard(listener_lock_);
        listener = listener_;
      }
      fetched = listener->Request(driver::kCodeFetchAlert, nullptr, 0, buffer.data(),
                                  static_cast<std::uint32_t>(buffer.size()), &returned) &&
                returned > 0;
    }
    if (fetched) {
      // After a fetched alert the loop asks again at once, so a backlog is taken without pauses;
      // the idle wait comes only when a round brings nothing.
      Handle(std::span<const std::uint8_t>(buffer.data(), std::min<std::size_t>(returned, buffer.size())));
      std::lock_guard guard(stop_lock_);
      if (stopping_) return;
    } else if (WaitForStop(setup_.idle_poll_ms)) {
      return;
    }
  }
}

void AlertThreads::Handle(std::span<const std::uint8_t> fetched) {
  // Tried again with each fetched alert until it succeeds, so a dashboard started later still gets
  // its dialogs.
  if (!control_panel_.Loaded() && setup_.dashboard_running()) control_panel_.Load();

  std::unique_ptr<AlertCopy> copy = AlertCopy::FromFetched(fetched);
  if (!copy) {
    // Lengths that do not add up: no work, but a waiting raiser is let go
    // with its default answer.
    if (fetched.size() >= kAlertHeadSize) {
      coredriver::AlertHead head{};
      std::memcpy(&head, fetched.data(), sizeof(head));
      if (AwaitsAnswer(head.kind)) GiveBack(fetched.first(kAlertHeadSize));
    }
    return;
  }
  const std::optional<Assistant> assistant = FindAssistant(copy->head());
  AssistantEntry* entry = assistant ? assistants_[static_cast<std::size_t>(*assistant)].get() : nullptr;
  if (entry) {
    {
      std::lock_guard guard(entry->lock);
      entry->queue.push_back(std::move(copy));
    }
    // Set after the push, so the woken assistant finds the alert in its queue.
    entry->pending.Set();
    return;
  }
  // No filter matched: the question goes back with the answer it came with.
  if (AwaitsAnswer(copy->head().kind)) GiveBack(copy->bytes());
}

void AlertThreads::GiveBack(std::span<const std::uint8_t> alert) {
  std::shared_ptr<AlertDevice> listener;
  {
    std::lock_guard guard(listener_lock_);
    listener = listener_;
  }
  if (listener)
    listener->Request(driver::kCodeReturnAlert, alert.data(), static_cast<std::uint32_t>(alert.size()), nullptr, 0,
                      nullptr);
}

void AlertThreads::RunAssistant(AssistantEntry& entry) {
  // Thread names stop at 15 bytes.
  pthread_setname_np(pthread_self(), std::string(AssistantName(entry.assistant).substr(0, 15)).c_str());
  // The order gives the index tested below: 0 is pending, 1 is exit.
  const obj::Waitable* objects[] = {&entry.pending, &entry.exit};
  for (;;) {
    const obj::WaitResult woke = obj::WaitForAny(objects, obj::kInfinite);
    if (woke.status != obj::WaitStatus::kSignaled || woke.index == 1) return;
    // An auto-reset event does not count: three alerts queued during one long dialog may give a
    // single wake, so the queue is emptied each time.
    for (;;) {
      std::unique_ptr<AlertCopy> alert;
      {
        std::lock_guard guard(entry.lock);
        if (entry.queue.empty()) break;
        alert = std::move(entry.queue.front());
        entry.queue.pop_front();
      }
      Work(entry, *alert);
      if (AwaitsAnswer(alert->head().kind)) GiveBack(alert->bytes());
    }
  }
}

void AlertThreads::AskControlPanel(CustomAlert which, AlertCopy& alert) {
  if (!control_panel_.Loaded() || !setup_.dashboard_running()) return;
  // The dialog may write only the answer: the rest of the head is what the
  // daemon needs to take the alert back.
  const coredriver::AlertHead kept = alert.head();
  control_panel_.Call(which, &alert.record());
  // Read before the saved head is put back, which would overwrite it.
  const std::uint32_t answer = alert.record().head.answer;
  alert.record().head = kept;
  alert.record().head.answer = answer;
}

AlertDevice& AlertThreads::OwnDevice(AssistantEntry& entry) {
  if (!entry.device->Connected()) {
    // If no new handle can be opened the old one stays, so the returned reference is valid and the
    // request on it decides the outcome.
    if (std::unique_ptr<AlertDevice> fresh = setup_.open_device()) entry.device = std::move(fresh);
  }
  return *entry.device;
}

void AlertThreads::Work(AssistantEntry& entry, AlertCopy& alert) {
  const coredriver::AlertHead& head = alert.head();
  switch (entry.assistant) {
    case Assistant::kNoUi:
      DoNotice(alert, fragments_, OwnDevice(entry));
      break;
    case Assistant::kCookie:
      if (head.kind == coredriver::kAlertKindCustom && head.alert_code == 10010)
        AskControlPanel(CustomAlert::kCookie, alert);
      break;
    case Assistant::kApplet:
      if (head.kind == coredriver::kAlertKindCustom && head.alert_code == 10012)
        AskControlPanel(CustomAlert::kApplet, alert);
      break;
    case Assistant::kFirewall:
      AskFirewall(entry, alert);
      break;
    case Assistant::kDefaultUi:
      DoDefaultUi(alert, setup_.dashboard_running(), setup_.default_ui);
      break;
  }
}

// Puts the connection to the firewall's rules first and asks the person only if the test fails or
// reports the implicit position. A rule found at another position settles it without a dialog:
// blocked writes 5, permitted 6, and another verdict leaves the default answer.
void AlertThreads::AskFirewall(AssistantEntry& entry, AlertCopy& alert) {
  const std::span<const std::uint8_t> data = alert.data();
  if (data.size() < sizeof(fwfilter::ConnectionRecord)) return;  // not a connection: the default answer stands
  if (!control_panel_.Loaded() || !setup_.dashboard_running()) return;

  fwfilter::ConnectionRecord connection{};
  std::memcpy(&connection, data.data(), sizeof(connection));
  // Ends the path inside its array even if the data filled it completely.
  connection.path[sizeof(connection.path) - 1] = '\0';
  fwfilter::RuleTestAnswer rule{};
  std::uint32_t returned = 0;
  if (OwnDevice(entry).Request(driver::kCodeFirewallRuleTest, &connection, sizeof(connection), &rule, sizeof(rule),
                            &returned) &&
      returned == sizeof(rule) && rule.position != fwfilter::kRuleTestImplicit) {
    if (rule.verdict == fwfilter::kRuleTestBlocked) alert.record().head.answer = kAnswerBlock;
    if (rule.verdict == fwfilter::kRuleTestPermitted) alert.record().head.answer = kAnswerPermit;
    return;
  }
  AskControlPanel(CustomAlert::kIp, alert);
}

}  // namespace kestrel::vexlog
