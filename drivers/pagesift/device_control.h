// The control codes of device type 0x8501 (slot 11).
#pragma once
#include <cstdint>

#include "coredriver/core_handles.h"

namespace kestrel::pagesift {

inline constexpr const char kVersionText[8] = "3.22.11";

// Answers one control code; other codes of the range are ignored. Always 0.
std::uint32_t DeviceControl(coredriver::FilterRegistration registration, std::uint32_t code, const void* input,
                            std::uint32_t input_length, void* output, std::uint32_t output_size,
                            std::uint32_t* returned);

}  // namespace kestrel::pagesift
