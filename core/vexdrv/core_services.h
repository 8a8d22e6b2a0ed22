// The service table and the export table that the core hands to its filter
// modules. Both act on FilterCore::Current(); without an active core every
// entry fails quietly (null, 0, the default, or kStatusUnsuccessful).
#pragma once
#include <cstdint>

#include "coredriver/core_service_table.h"
#include "coredriver/kernel_exports.h"

namespace kestrel::vexdrv {

// Pool tag of the blocks that modules allocate through service 0x04.
inline constexpr std::uint32_t kModulePoolTag = 0x646F4D4B;  // "KMod"

const coredriver::CoreServiceTable& CoreServices();
const coredriver::KernelExports& CoreExports();

}  // namespace kestrel::vexdrv
