// Unaligned little-endian loads and stores for the stored layouts (the host is
// little-endian, which event_record.h asserts).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestrel::eventlog {

template <typename T>
T LoadLe(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <typename T>
void StoreLe(std::byte* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

}  // namespace kestrel::eventlog
