#include "vexserv/event_library_binding.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "libvexevent/vexevent_exports.h"

namespace kestrel::vexserv {
namespace {

constexpr const char* kLibraryFile = "libvexevent.so";

std::filesystem::path BesideProgram() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return program.parent_path().parent_path() / "lib" / kLibraryFile;
}

}  // namespace

EventLibrary::~EventLibrary() {
  if (handle_) dlclose(handle_);
}

bool EventLibrary::Load(std::string* error) {
  const std::filesystem::path beside = BesideProgram();
  std::error_code ec;
  const bool have_beside = !beside.empty() && std::filesystem::exists(beside, ec);
  handle_ = dlopen(have_beside ? beside.c_str() : kLibraryFile, RTLD_NOW);
  if (!handle_) {
    *error = dlerror();
    return false;
  }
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

std::int32_t EventLibrary::CreateThread() const { return create_thread_ ? create_thread_() : -1; }

std::int32_t EventLibrary::CloseThread() const { return close_thread_ ? close_thread_() : -1; }

}  // namespace kestrel::vexserv
