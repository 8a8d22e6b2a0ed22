// The filter descriptor of the HTTP filter: the slots the core calls for
// each connection, and the shutdown slot.
#pragma once
#include "coredriver/filter_descriptor.h"

namespace kestrel::pagesift {

inline constexpr std::uint32_t kCookieAlert = 10010;
inline constexpr std::uint32_t kContentAlert = 10012;

extern const coredriver::FilterDescriptor kFilterDescriptor;

}  // namespace kestrel::pagesift
