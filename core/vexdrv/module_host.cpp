/*
 * Keeps the list of loaded modules and takes each through its life in the core. Load and Attach
 * differ only in where the handle and entry point come from; both refuse a name already listed and
 * finish in Start. They hold lock_ through the module's entry and filter initialisation, and
 * UnloadAll holds it through shutdown, so module code run there must not call back into this host:
 * the mutex is not recursive.
 */
#include "vexdrv/module_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <utility>

#include "coredriver/filter_results.h"
#include "vexdrv/core_services.h"
#include "vexdrv/module_file.h"

namespace kestrel::vexdrv {

ModuleHost::ModuleHost(FilterCore& core) : core_(core) {}

ModuleHost::~ModuleHost() { UnloadAll(); }

err::Status ModuleHost::Load(const std::filesystem::path& folder, const std::string& name) {
  base::UniqueFd fd;
  const err::Status opened = OpenModuleFile(folder, name, &fd);
  if (opened != err::kSuccess) return opened;
  std::lock_guard guard(lock_);
  if (std::any_of(modules_.begin(), modules_.end(), [&](const Module& m) { return m.name == name; }))
    return err::kAlreadyExists;
  // Loading through the checked descriptor: the file checked is the file loaded.
  const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
  // RTLD_NOW makes a module with an unresolved function fail here rather than at its first call,
  // and RTLD_LOCAL keeps its symbols from resolving those of modules loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return err::kBadFormat;
  auto entry = reinterpret_cast<coredriver::DriverEntryFn>(dlsym(handle, coredriver::kDriverEntryName));
  if (!entry) {
    dlclose(handle);
    return err::kBadFormat;
  }
  return Start(name, handle, entry, std::move(fd));
}

err::Status ModuleHost::Attach(const std::string& name, coredriver::DriverEntryFn entry) {
  if (!entry) return err::kInvalidParameter;
  std::lock_guard guard(lock_);
  if (std::any_of(modules_.begin(), modules_.end(), [&](const Module& m) { return m.name == name; }))
    return err::kAlreadyExists;
  // The program's own handle: dlsym then binds the linked module's exports.
  void* handle = dlopen(nullptr, RTLD_NOW);
  if (!handle) return err::kBadFormat;
  return Start(name, handle, entry, base::UniqueFd());
}

// Called with lock_ held. It takes over the handle: closed here on failure, otherwise kept in
// modules_ until UnloadAll.
err::Status ModuleHost::Start(const std::string& name, void* handle, coredriver::DriverEntryFn entry,
                              base::UniqueFd file) {
  // An inactive core ends the test before the entry point runs.
  if (!core_.active() || entry(&CoreExports()) != coredriver::kStatusSuccess) {
    // Filters it announced before failing are never initialised.
    core_.DiscardAnnouncedFilters();
    dlclose(handle);
    return err::kGenFailure;
  }
  modules_.push_back(Module{name, handle, std::move(file)});
  core_.AddModule(name, handle);
  core_.InitialiseFilters(name);
  return err::kSuccess;
}

std::size_t ModuleHost::LoadAll(const std::filesystem::path& folder,
                                std::vector<std::pair<std::string, err::Status>>* failed) {
  std::size_t loaded = 0;
  for (const std::string& name : ModuleNamesIn(folder)) {
    // Each Load takes the lock for itself, and a failed module does not keep the later ones from
    // loading.
    const err::Status status = Load(folder, name);
    if (status == err::kSuccess) {
      ++loaded;
    } else if (failed) {
      failed->emplace_back(name, status);
    }
  }
  return loaded;
}

void ModuleHost::UnloadAll() {
  std::lock_guard guard(lock_);
  // Makes a repeated call harmless, as when the destructor follows an explicit UnloadAll.
  if (modules_.empty()) return;
  // Runs while every module is still mapped, since the callbacks are code inside them.
  core_.ShutdownFilters();
  for (auto m = modules_.rbegin(); m != modules_.rend(); ++m) {
    core_.RemoveModule(m->handle);
    dlclose(m->handle);
  }
  // The descriptors close only here, after the last dlclose.
  modules_.clear();
}

std::vector<std::string> ModuleHost::ModuleNames() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const Module& m : modules_) names.push_back(m.name);
  return names;
}

}  // namespace kestrel::vexdrv
