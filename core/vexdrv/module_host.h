// Loads filter modules into the core: checks the module file, loads it, runs
// its DriverEntry with the export table, then calls the initialisation
// callbacks it announced. Unloading calls the stop and shutdown slots of
// every filter first, then unloads the modules, the last loaded first.
#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "base/win32_errors.h"
#include "coredriver/kernel_exports.h"
#include "vexdrv/filter_core.h"

namespace kestrel::vexdrv {

class ModuleHost {
 public:
  // The core must be active and outlive the host.
  explicit ModuleHost(FilterCore& core);
  ~ModuleHost();  // UnloadAll
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  // Loads folder/<name>.so (see module_file.h). kAccessDenied for a refused
  // file, kFileNotFound, kAlreadyExists for a name already loaded,
  // kBadFormat when it cannot be loaded or has no DriverEntry, kGenFailure
  // when the core is not active or DriverEntry fails (the module is then
  // unloaded again).
  err::Status Load(const std::filesystem::path& folder, const std::string& name);

  // Runs the DriverEntry of a module linked into this program as `name`.
  err::Status Attach(const std::string& name, coredriver::DriverEntryFn entry);

  // Loads every module of the folder, in name order. The names that failed
  // go to *failed (optional) with their status.
  std::size_t LoadAll(const std::filesystem::path& folder,
                      std::vector<std::pair<std::string, err::Status>>* failed = nullptr);

  void UnloadAll();

  std::vector<std::string> ModuleNames() const;

 private:
  struct Module {
    std::string name;
    void* handle;  // from dlopen
    // The descriptor it was loaded through stays open while it is loaded: the
    // loader knows a module by the path "/proc/self/fd/N", and a closed N
    // given to the next module would make the loader hand back this one.
    base::UniqueFd file;
  };

  err::Status Start(const std::string& name, void* handle, coredriver::DriverEntryFn entry, base::UniqueFd file);

  FilterCore& core_;
  mutable std::mutex lock_;  // guards modules_; Load and UnloadAll run one at a time
  std::vector<Module> modules_;
};

}  // namespace kestrel::vexdrv
