// The user-mode side of the alerts: one dispatcher thread that registers as
// the core daemon's alert listener, fetches every alert and hands each to
// the first assistant whose filters match it (alert_filters.h), and five
// assistant threads that do the work and give questions back answered.
//
// Each assistant waits on its auto-reset events "PLX_ALERT_PENDING_<n>" and
// "PLX_ALERT_EXIT_<n>" and has its own queue and device handle. The daemon
// takes an alert back only from the connection that fetched it, so every
// give-back goes on the dispatcher's listening connection. The daemon does
// not wake its listeners, so the dispatcher polls while nothing waits. A
// connection that breaks (the daemon restarted) is opened anew, the
// listening one also registered anew.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "alerts/alert_copy.h"
#include "alerts/alert_device.h"
#include "alerts/alert_filters.h"
#include "alerts/control_panel.h"
#include "alerts/default_ui.h"
#include "alerts/desktop_windows.h"
#include "alerts/fragment_map.h"
#include "objects/event.h"

namespace kestrel::vexlog {

struct AlertSetup {
  DeviceOpener open_device = OpenCoreDevice;             // a new handle on the core daemon's device
  std::filesystem::path control_panel;                   // empty: the library "VEXCPL.CPL" stands for
  DefaultUiCalls default_ui;
  std::function<bool()> dashboard_running = DashboardRunning;
  std::uint32_t idle_poll_ms = 50;                       // the dispatcher's pause while nothing waits
};

// The setup of a host process: libvexevent's calls and the Qt dialogs for
// the default assistant.
AlertSetup DefaultAlertSetup(const EventLibraryCalls& events);

class AlertThreads {
 public:
  // Notices 10001 feed `fragments`, which outlives the threads.
  AlertThreads(AlertSetup setup, FragmentMap& fragments);
  ~AlertThreads();  // Stop()
  AlertThreads(const AlertThreads&) = delete;
  AlertThreads& operator=(const AlertThreads&) = delete;

  // Opens the handles, creates the events and starts the six threads; false
  // (everything given back) when any of it fails, or when another process of
  // this root already runs alert threads (their events exist).
  bool Start();

  // Ends the dispatcher and the assistants, unregisters and gives every
  // handle back. Alerts queued and not handled are dropped; the daemon hands
  // the questions among them to the next listener.
  void Stop();

  bool Running() const { return running_; }
  const ControlPanel& control_panel() const { return control_panel_; }

 private:
  struct AssistantEntry {
    Assistant assistant;
    std::unique_ptr<AlertDevice> device;
    obj::Event pending;
    obj::Event exit;
    std::mutex lock;
    std::deque<std::unique_ptr<AlertCopy>> queue;
    std::thread thread;
  };

  void Dispatch();
  bool Listen();  // opens (when broken) and registers the listening connection
  void Handle(std::span<const std::uint8_t> fetched);
  void GiveBack(std::span<const std::uint8_t> alert);
  void RunAssistant(AssistantEntry& entry);
  // The assistant's own handle, opened anew when its connection broke.
  AlertDevice& OwnDevice(AssistantEntry& entry);
  void Work(AssistantEntry& entry, AlertCopy& alert);
  void AskFirewall(AssistantEntry& entry, AlertCopy& alert);
  // Calls the custom alert when the control panel is loaded and the
  // dashboard runs.
  void AskControlPanel(CustomAlert which, AlertCopy& alert);
  bool WaitForStop(std::uint32_t ms);
  void Unregister();

  const AlertSetup setup_;
  ControlPanel control_panel_;
  FragmentMap& fragments_;
  std::array<std::unique_ptr<AssistantEntry>, kAssistantCount> assistants_;

  std::mutex listener_lock_;  // guards listener_ and registration_
  std::shared_ptr<AlertDevice> listener_;
  std::uint32_t registration_ = 0;

  std::mutex stop_lock_;
  std::condition_variable stop_wake_;
  bool stopping_ = false;
  std::thread dispatcher_;
  std::atomic<bool> running_{false};
};

}  // namespace kestrel::vexlog
