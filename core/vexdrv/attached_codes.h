// Codes of the daemon's own device type that parts outside core_device.cpp
// answer (the alert broker): CoreDeviceControl hands them every code it does
// not know itself.
#pragma once
#include <cstdint>

#include "device/device_router.h"

namespace kestrel::vexdrv {

// The handler answers the codes first..last. False when the range overlaps
// one attached already.
bool AttachCoreCodes(std::uint32_t first, std::uint32_t last, device::DeviceHandler handler);
// Detaches the range that starts at first; waits for calls already in it.
void DetachCoreCodes(std::uint32_t first);

// The attached handler of the code; false when there is none.
bool DispatchAttachedCode(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                          std::uint32_t output_size, std::uint32_t* returned);

}  // namespace kestrel::vexdrv
