// Value types and data as vexreg shows and takes them.
//
// Shown: REG_SZ and REG_EXPAND_SZ as their text without the trailing zero,
// REG_DWORD as 0x%08x, REG_MULTI_SZ as its items joined by the two characters
// \0, anything else as lower-case hex bytes without separators.
// Taken: text for REG_SZ and REG_EXPAND_SZ (the zero is added), a decimal or
// 0x hex number that fits 32 bits for REG_DWORD, hex bytes with or without
// commas and spaces for REG_BINARY, items separated by \0 for REG_MULTI_SZ.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel::vexreg {

std::string TypeName(std::uint32_t type);

// Only the types that set accepts; nullopt for any other name.
std::optional<std::uint32_t> ParseTypeName(std::string_view name);

std::string FormatData(std::uint32_t type, std::string_view data);

// The stored bytes for text; nullopt when text does not fit type.
std::optional<std::string> ParseData(std::uint32_t type, std::string_view text);

// name TAB type TAB data; the default value's name shows as "@".
std::string FormatValueLine(std::string_view name, std::uint32_t type, std::string_view data);

}  // namespace kestrel::vexreg
