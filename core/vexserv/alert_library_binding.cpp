/*
 * Loads libvexlog.so, looks up its two alert thread calls by name and keeps the handle until
 * destruction, since the function pointers are valid only while the library stays loaded.
 */
#include "vexserv/alert_library_binding.h"

#include <dlfcn.h>

#include "vexserv/library_file.h"

namespace kestrel::vexserv {

AlertLibrary::~AlertLibrary() {
  if (handle_) dlclose(handle_);
}

bool AlertLibrary::Load(std::string* error) {
  handle_ = OpenSuiteLibrary("libvexlog.so", error);
  if (!handle_) return false;
  start_ = reinterpret_cast<std::int32_t (*)()>(dlsym(handle_, "VexStartAlertThread"));
  stop_ = reinterpret_cast<std::int32_t (*)()>(dlsym(handle_, "VexStopAlertThread"));
  // If either is missing, the handle stays open until the destructor.
  if (start_ && stop_) return true;
  *error = "libvexlog lacks VexStartAlertThread or VexStopAlertThread";
  return false;
}

std::int32_t AlertLibrary::Start() const { return start_ ? start_() : 0; }

std::int32_t AlertLibrary::Stop() const { return stop_ ? stop_() : 0; }

}  // namespace kestrel::vexserv
