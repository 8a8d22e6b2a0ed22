// The viewer's string table.
#pragma once
#include <cstdint>

#include "qtbase/string_table.h"

namespace kestrel::logview {

inline constexpr std::uint32_t kIdsTitle = 10010;
inline constexpr std::uint32_t kIdsClearTab = 10011;
inline constexpr std::uint32_t kIdsClearAll = 10012;
inline constexpr std::uint32_t kIdsSizeNote = 10013;
// The text is "Page %d", so it has to be formatted with exactly one int.
inline constexpr std::uint32_t kIdsPageNumber = 10014;

const qtbase::StringTable& ViewerStrings();

}  // namespace kestrel::logview
