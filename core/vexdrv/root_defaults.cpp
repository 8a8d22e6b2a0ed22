/*
 * Records the root folder as the installation path in the machine settings if none is there:
 * ValuePresent looks in the registry, and only a miss leads to a write through the settings layer.
 */
#include "vexdrv/root_defaults.h"

#include <string>

#include "base/root.h"
#include "registry/registry.h"
#include "settings/settings.h"

namespace kestrel::vexdrv {
namespace {

constexpr const char* kInstallationKey = "Installation Info";
constexpr const char* kPathValue = "Path";

// Asks for the size only, so a value of any length counts as present.
bool ValuePresent(const char* key_path, const char* name) {
  reg::Key key = nullptr;
  const std::string full = std::string(settings::SettingsRoot()) + key_path;
  // A key that cannot be opened counts as a missing value, so FillRootDefaults goes on to the
  // write.
  if (reg::OpenKey(reg::LocalMachine(), full, reg::kQueryValue, &key) != err::kSuccess) return false;
  std::uint32_t size = 0;
  const bool present = reg::QueryValue(key, name, nullptr, nullptr, &size) == err::kSuccess;
  reg::CloseKey(key);
  return present;
}

}  // namespace

bool FillRootDefaults() {
  if (ValuePresent(kInstallationKey, kPathValue)) return true;
  return settings::SettingsWriteString(settings::ScopeMachine, kInstallationKey, kPathValue,
                                       root::Dir().c_str()) != 0;
}

}  // namespace kestrel::vexdrv
