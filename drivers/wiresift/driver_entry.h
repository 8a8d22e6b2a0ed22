// The entry of the packet filter module: registration with the core through
// kernel export 2 and the initialisation callback that it calls back.
#pragma once
#include <cstdint>

#include "coredriver/kernel_exports.h"

namespace kestrel::wiresift {

inline constexpr const char* kFilterName = "WIRESIFT";
inline constexpr std::uint16_t kPacketDeviceType = 0x8507;
inline constexpr std::uint32_t kBindingRecordDepth = 4;

std::uint32_t DriverEntry(const coredriver::KernelExports* exports);

}  // namespace kestrel::wiresift
