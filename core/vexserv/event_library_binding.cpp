/*
 * Loads libvexevent.so and binds its two event thread calls through the library's export table:
 * dlsym finds only the function that returns the table, and the calls are then picked from it by
 * ordinal. The handle is kept until destruction, because both pointers lead into the library.
 */
#include "vexserv/event_library_binding.h"

#include <dlfcn.h>

#include "libvexevent/vexevent_exports.h"
#include "vexserv/library_file.h"

namespace kestrel::vexserv {
namespace {

constexpr const char* kLibraryFile = "libvexevent.so";

}  // namespace

EventLibrary::~EventLibrary() {
  if (handle_) dlclose(handle_);
}

bool EventLibrary::Load(std::string* error) {
  handle_ = OpenSuiteLibrary(kLibraryFile, error);
  if (!handle_) return false;
  const auto table_fn = reinterpret_cast<eventlog::ExportTableFn>(dlsym(handle_, eventlog::kExportTableName));
  const eventlog::VexEventExports* table = table_fn ? table_fn() : nullptr;
  if (!table) {
    *error = "libvexevent has no export table";
    return false;
  }
  create_thread_ = reinterpret_cast<std::int32_t (*)()>(table->entries[eventlog::kOrdinalEventCreateThread]);
  close_thread_ = reinterpret_cast<std::int32_t (*)()>(table->entries[eventlog::kOrdinalEventCloseThread]);
  return create_thread_ && close_thread_;
}

// Unbound gives -1 because 0 is the result that vexserv takes as success.
std::int32_t EventLibrary::CreateThread() const { return create_thread_ ? create_thread_() : -1; }

std::int32_t EventLibrary::CloseThread() const { return close_thread_ ? close_thread_() : -1; }

}  // namespace kestrel::vexserv
