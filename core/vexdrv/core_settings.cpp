/*
 * Forwards the modules' settings calls to the settings library, putting the machine scope in place
 * of the one they pass and turning their handles back into registry keys. An enumeration opens a
 * key, asks for names by index until the status is no longer 0, and closes the key.
 */
#include "vexdrv/core_settings.h"

#include "coredriver/filter_results.h"
#include "registry/registry.h"
#include "settings/settings.h"

namespace kestrel::vexdrv {
namespace {

constexpr int kScope = settings::ScopeMachine;

// The cast is the whole mapping: there is no table of open handles to keep in step.
reg::Key KeyOf(coredriver::SettingsHandle handle) { return static_cast<reg::Key>(handle); }

}  // namespace

std::uint32_t ReadNumberSetting(int, const char* path, const char* name, std::uint32_t default_value) {
  return settings::SettingsReadNumber(kScope, path, name, default_value);
}

std::uint32_t ReadByteSetting(int scope, const char* path, const char* name, std::uint32_t default_value) {
  // The mask applies to a stored value and to the default alike: 0x1FF reads as 0xFF, and 256 as
  // 0.
  return ReadNumberSetting(scope, path, name, default_value) & 0xFF;
}

std::uint32_t ReadStringSetting(int, const char* path, const char* name, const char* default_text, char* buffer,
                                std::uint32_t size) {
  return settings::SettingsReadString(kScope, path, name, default_text, buffer, size);
}

std::uint32_t ReadDataSetting(int, const char* path, const char* name, const void* default_bytes,
                              std::uint32_t default_length, void* output, std::uint32_t size) {
  return settings::SettingsReadBinary(kScope, path, name, default_bytes, default_length, output, size);
}

coredriver::SettingsHandle OpenSettingsKey(int, const char* path) {
  return settings::SettingsOpenForEnum(kScope, path);
}

void CloseSettingsKey(coredriver::SettingsHandle handle) { settings::SettingsCloseEnum(KeyOf(handle)); }

std::uint32_t EnumValueName(coredriver::SettingsHandle handle, std::uint32_t index, char* buffer,
                            std::uint32_t size) {
  return settings::SettingsEnumValue(KeyOf(handle), index, buffer, size);
}

std::uint32_t EnumKeyName(coredriver::SettingsHandle handle, std::uint32_t index, char* buffer,
                          std::uint32_t size) {
  const std::uint32_t status = settings::SettingsEnumKey(KeyOf(handle), index, buffer, size);
  // Only the status for a short buffer is translated; the others, the end of the list among them,
  // pass through unchanged.
  return status == err::kMoreData ? coredriver::kStatusBufferOverflow : status;
}

}  // namespace kestrel::vexdrv
