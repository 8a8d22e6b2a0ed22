/*
 * Loads the event library on first need and keeps its handle, its export table and the bound calls
 * in file-level state. EventLibraryCalls asks EventLibraryTable for the table, which opens the
 * library if needed, and then fills the calls by ordinal.
 */
#include "viewer/event_library.h"

#include <dlfcn.h>

#include "base/installation_folder.h"

namespace kestrel::logview {
namespace {

constexpr const char* kLibraryFile = "libvexevent.so";

void* library = nullptr;
const eventlog::VexEventExports* table = nullptr;
EventCalls calls{};
bool calls_bound = false;

// The compiler cannot check Fn against the entry, so each member type in EventCalls must match its
// ordinal by hand.
template <typename Fn>
bool Bind(std::uint32_t ordinal, Fn* out) {
  *out = reinterpret_cast<Fn>(table->entries[ordinal]);
  return *out != nullptr;
}

}  // namespace

const eventlog::VexEventExports* EventLibraryTable() {
  if (table) return table;
  if (!library) {
    library = base::OpenSuiteLibrary(kLibraryFile, RTLD_NOW);
    if (!library) return nullptr;
  }
  const auto table_fn = reinterpret_cast<eventlog::ExportTableFn>(dlsym(library, eventlog::kExportTableName));
  // A failed lookup leaves table null but keeps the library open, so the next call repeats only
  // the lookup.
  table = table_fn ? table_fn() : nullptr;
  return table;
}

const EventCalls* EventLibraryCalls() {
  if (calls_bound) return &calls;
  if (!EventLibraryTable()) return nullptr;
  using namespace eventlog;
  // The chain stops at the first null entry. Some members may be filled by then, but calls_bound
  // stays false and callers get null.
  calls_bound = Bind(kOrdinalEventFileOpen, &calls.file_open) && Bind(kOrdinalEventFileClose, &calls.file_close) &&
                Bind(kOrdinalEventFileReset, &calls.file_reset) &&
                Bind(kOrdinalEventGetStatistics, &calls.get_statistics) &&
                Bind(kOrdinalEventGetLast, &calls.get_last) && Bind(kOrdinalEventGetPrev, &calls.get_prev) &&
                Bind(kOrdinalEventGet, &calls.get) && Bind(kOrdinalEventFormatRecord, &calls.format_record) &&
                Bind(kOrdinalEventGetLogSize, &calls.get_log_size) &&
                Bind(kOrdinalEventSetLogSize, &calls.set_log_size);
  return calls_bound ? &calls : nullptr;
}

void ReleaseEventLibrary() {
  // The table and calls point into the library, so they are cleared before it is unloaded.
  calls_bound = false;
  calls = {};
  table = nullptr;
  if (library) dlclose(library);
  library = nullptr;
}

}  // namespace kestrel::logview
