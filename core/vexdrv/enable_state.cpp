/*
 * Reads and writes the one number that switches filtering; both functions go to the settings, so
 * no cached state has to be kept in step.
 */
#include "vexdrv/enable_state.h"

#include "settings/settings.h"

namespace kestrel::vexdrv {
namespace {

constexpr const char* kKey = "Filters";
constexpr const char* kValue = "Enabled";

}  // namespace

bool FilteringEnabled() { return settings::SettingsReadNumber(settings::ScopeMachine, kKey, kValue, 1) != 0; }

bool SetFilteringEnabled(bool enabled) {
  return settings::SettingsWriteNumber(settings::ScopeMachine, kKey, kValue, enabled ? 1 : 0) != 0;
}

}  // namespace kestrel::vexdrv
