// The entry of the HTTP filter module: registration with the core through
// kernel export 2 and the initialisation callback that it calls back.
#pragma once
#include <cstdint>

#include "coredriver/kernel_exports.h"

namespace kestrel::pagesift {

inline constexpr const char* kFilterName = "PAGESIFT";
inline constexpr std::uint16_t kHttpDeviceType = 0x8501;

std::uint32_t DriverEntry(const coredriver::KernelExports* exports);

}  // namespace kestrel::pagesift
