/*
 * Loads the control panel's library on demand and calls its custom alerts through pointers looked
 * up by name. lock_ guards the handle and the pointers, which Unload clears together.
 */
#include "alerts/control_panel.h"

#include <dlfcn.h>

#include <system_error>

#include "base/installation_folder.h"

namespace kestrel::vexlog {
namespace {

constexpr const char* kLibraryName = "libvexcpl.so";
// In the order of CustomAlert, whose value indexes entries_. A name the library lacks leaves a
// null pointer, and Call then returns false.
constexpr const char* kEntryNames[] = {"CookieCustomAlert", "AppletCustomAlert", "IpCustomAlert"};

}  // namespace

ControlPanel::~ControlPanel() { Unload(); }

bool ControlPanel::Load() {
  std::lock_guard guard(lock_);
  if (library_) return true;
  library_ = file_.empty() ? base::OpenSuiteLibrary(kLibraryName, RTLD_NOW | RTLD_LOCAL) : dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) return false;
  for (std::size_t i = 0; i < std::size(kEntryNames); ++i)
    entries_[i] = reinterpret_cast<CustomAlertFn>(dlsym(library_, kEntryNames[i]));
  return true;
}

bool ControlPanel::Loaded() const {
  std::lock_guard guard(lock_);
  return library_ != nullptr;
}

void ControlPanel::Unload() {
  std::lock_guard guard(lock_);
  if (!library_) return;
  dlclose(library_);
  library_ = nullptr;
  for (CustomAlertFn& entry : entries_) entry = nullptr;
}

bool ControlPanel::Call(CustomAlert which, coredriver::AlertRecord* record) const {
  CustomAlertFn entry = nullptr;
  {
    // Held only to read the pointer, so Unload must not run during a call; AlertThreads::Stop
    // joins the assistants first.
    std::lock_guard guard(lock_);
    entry = entries_[static_cast<std::size_t>(which)];
  }
  if (!entry) return false;
  entry(0, record);
  return true;
}

}  // namespace kestrel::vexlog
