// Loading the library into a process binds it to the core daemon; unloading
// (dlclose, or the process's end) gives everything back. A static object
// rather than a first-call init: the reading calls must find the library
// ready without any call of ours before them. The root must be set (through
// $KESTREL_ROOT) before the library is loaded.
#include "report/event_library.h"

namespace {

struct ProcessAttach {
  ProcessAttach() { kestrel::eventlog::LoadEventLibrary(); }
  ~ProcessAttach() { kestrel::eventlog::UnloadEventLibrary(); }
  ProcessAttach(const ProcessAttach&) = delete;
  ProcessAttach& operator=(const ProcessAttach&) = delete;
};

const ProcessAttach attach;

}  // namespace
