// libvexlog as vexserv binds it: its alert threads' two calls, by name.
#pragma once
#include <cstdint>
#include <string>

namespace kestrel::vexserv {

class AlertLibrary {
 public:
  AlertLibrary() = default;
  ~AlertLibrary();
  AlertLibrary(const AlertLibrary&) = delete;
  AlertLibrary& operator=(const AlertLibrary&) = delete;

  // False with the loader's reason when the library or a call is missing.
  bool Load(std::string* error);

  // VexStartAlertThread and VexStopAlertThread (1 on success); 0 when not loaded.
  std::int32_t Start() const;
  std::int32_t Stop() const;

 private:
  void* handle_ = nullptr;
  std::int32_t (*start_)() = nullptr;
  std::int32_t (*stop_)() = nullptr;
};

}  // namespace kestrel::vexserv
