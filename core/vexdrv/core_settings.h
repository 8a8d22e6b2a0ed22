// Settings access for filter modules, shared by the export table (3, 5 to 8)
// and the service table (0x5C to 0x90). The scope argument is taken for the
// modules' calling form; reads always come from the machine scope, since the
// core runs for the whole machine.
#pragma once
#include <cstdint>

#include "coredriver/core_handles.h"

namespace kestrel::vexdrv {

std::uint32_t ReadNumberSetting(int scope, const char* path, const char* name, std::uint32_t default_value);
std::uint32_t ReadByteSetting(int scope, const char* path, const char* name, std::uint32_t default_value);
std::uint32_t ReadStringSetting(int scope, const char* path, const char* name, const char* default_text,
                                char* buffer, std::uint32_t size);
std::uint32_t ReadDataSetting(int scope, const char* path, const char* name, const void* default_bytes,
                              std::uint32_t default_length, void* output, std::uint32_t size);

coredriver::SettingsHandle OpenSettingsKey(int scope, const char* path);
void CloseSettingsKey(coredriver::SettingsHandle handle);
// 0 while a name was stored, else the Win32 status (259 past the end).
std::uint32_t EnumValueName(coredriver::SettingsHandle handle, std::uint32_t index, char* buffer,
                            std::uint32_t size);
// As EnumValueName, with kStatusBufferOverflow for a name that does not fit.
std::uint32_t EnumKeyName(coredriver::SettingsHandle handle, std::uint32_t index, char* buffer,
                          std::uint32_t size);

}  // namespace kestrel::vexdrv
