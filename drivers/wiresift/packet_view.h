// The chain of buffers of one frame or datagram as the classifier reads it:
// at most 16 buffers are looked at, each with its address and length.
#pragma once
#include <cstdint>

namespace kestrel::wiresift {

inline constexpr std::uint32_t kMaxViewBuffers = 16;
// The first word of an outgoing packet's view.
inline constexpr std::uint32_t kOutgoingMark = 0x9999;
inline constexpr std::uint32_t kIncomingMark = 0;

struct ViewBuffer {
  const std::uint8_t* data;
  std::uint32_t length;
};

struct PacketView {
  std::uint32_t direction = kIncomingMark;  // kOutgoingMark or kIncomingMark
  std::uint32_t count = 0;                  // buffers in use, at most kMaxViewBuffers
  ViewBuffer buffers[kMaxViewBuffers];

  bool outgoing() const { return direction == kOutgoingMark; }
  // Appends a buffer; false (and nothing kept) once 16 are held.
  bool Add(const std::uint8_t* data, std::uint32_t length) {
    if (count == kMaxViewBuffers) return false;
    buffers[count++] = ViewBuffer{data, length};
    return true;
  }
  std::uint32_t TotalLength() const {
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) total += buffers[i].length;
    return total;
  }
};

}  // namespace kestrel::wiresift
