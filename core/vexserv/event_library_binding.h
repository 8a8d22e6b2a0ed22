// libvexevent as vexserv binds it: loaded from the lib/ folder beside the
// program's folder (else by the loader's search path), its event thread
// calls bound by ordinal. Loading it binds this process to the core daemon.
#pragma once
#include <cstdint>
#include <string>

namespace kestrel::vexserv {

class EventLibrary {
 public:
  EventLibrary() = default;
  ~EventLibrary();
  EventLibrary(const EventLibrary&) = delete;
  EventLibrary& operator=(const EventLibrary&) = delete;

  // False with the loader's reason when the library or its table is missing.
  bool Load(std::string* error);

  // The library's EventCreateThread and EventCloseThread; -1 when not loaded.
  std::int32_t CreateThread() const;
  std::int32_t CloseThread() const;

 private:
  void* handle_ = nullptr;
  std::int32_t (*create_thread_)() = nullptr;
  std::int32_t (*close_thread_)() = nullptr;
};

}  // namespace kestrel::vexserv
