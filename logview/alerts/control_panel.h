// The control panel's three custom alerts, bound by name once from the
// library that the file name "VEXCPL.CPL" stands for. Each takes 0 and the
// alert record and writes its decision into the record's answer; what it
// returns is not used.
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "coredriver/alert_record.h"

namespace kestrel::vexlog {

enum class CustomAlert { kCookie, kApplet, kIp };

using CustomAlertFn = std::int32_t (*)(std::uint32_t reserved, coredriver::AlertRecord* request);

class ControlPanel {
 public:
  // `file`: the library to load; empty for the one that "VEXCPL.CPL" stands
  // for: libvexcpl.so by the loader's search path, else in the lib/ folder
  // beside the program's folder.
  explicit ControlPanel(std::filesystem::path file = {}) : file_(std::move(file)) {}
  ~ControlPanel();
  ControlPanel(const ControlPanel&) = delete;
  ControlPanel& operator=(const ControlPanel&) = delete;

  // Loads the library and looks its three entries up, once; true while loaded.
  bool Load();
  bool Loaded() const;
  void Unload();

  // Calls the entry with 0 and the record; false when the library is not
  // loaded or lacks the entry (the record is then untouched).
  bool Call(CustomAlert which, coredriver::AlertRecord* record) const;

 private:
  const std::filesystem::path file_;
  mutable std::mutex lock_;
  void* library_ = nullptr;
  CustomAlertFn entries_[3] = {};
};

}  // namespace kestrel::vexlog
