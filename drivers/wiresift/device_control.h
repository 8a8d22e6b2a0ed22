// The control codes of device type 0x8507 (slot 11): version, byte
// counters, their reset, and the ICMP switch.
#pragma once
#include <cstdint>

#include "coredriver/core_handles.h"

namespace kestrel::wiresift {

inline constexpr const char kVersionText[8] = "3.22.11";

// Answers one control code; other codes are ignored. Always 0.
std::uint32_t DeviceControl(coredriver::FilterRegistration registration, std::uint32_t code, const void* input,
                            std::uint32_t input_length, void* output, std::uint32_t output_size,
                            std::uint32_t* returned);

}  // namespace kestrel::wiresift
