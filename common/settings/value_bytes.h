// Stored byte forms of numbers and rectangles: little-endian, whatever the host.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "settings/settings.h"

namespace kestrel::settings {

inline constexpr std::size_t kNumberBytes = 4;
inline constexpr std::size_t kRectBytes = 16;

// Shifts the value instead of copying its memory, so the host's byte order plays no part:
// 0x01020304 is stored as 04 03 02 01. The caller provides room for kNumberBytes.
inline void EncodeNumber(std::uint32_t value, std::uint8_t* out) {
  for (std::size_t i = 0; i < kNumberBytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t DecodeNumber(const std::uint8_t* in) {
  std::uint32_t value = 0;
  // Widening comes before the shift: a byte of 0x80 or more, promoted to int and moved up by 24,
  // would run into the sign bit.
  for (std::size_t i = 0; i < kNumberBytes; ++i) value |= std::uint32_t{in[i]} << (8 * i);
  return value;
}

// The fields lie at offsets 0, 4, 8 and 12. A negative one keeps its bit pattern, so -1 becomes FF
// FF FF FF and DecodeRect gives -1 back.
inline std::array<std::uint8_t, kRectBytes> EncodeRect(const SettingsRect& rect) {
  std::array<std::uint8_t, kRectBytes> bytes{};
  const std::int32_t fields[] = {rect.left, rect.top, rect.right, rect.bottom};
  for (std::size_t i = 0; i < 4; ++i) EncodeNumber(static_cast<std::uint32_t>(fields[i]), &bytes[i * kNumberBytes]);
  return bytes;
}

inline SettingsRect DecodeRect(const std::array<std::uint8_t, kRectBytes>& bytes) {
  auto field = [&](std::size_t i) { return static_cast<std::int32_t>(DecodeNumber(&bytes[i * kNumberBytes])); };
  return SettingsRect{field(0), field(1), field(2), field(3)};
}

}  // namespace kestrel::settings
