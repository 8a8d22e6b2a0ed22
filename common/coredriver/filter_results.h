// The numbers that pass between the core and its filters as results.
#pragma once
#include <cstdint>

namespace kestrel::coredriver {

// Slot 3: the filter does not want the connection; the core does not call
// its other connection slots for it.
inline constexpr std::uint32_t kConnectIgnore = 100;
// Slot 3: the filter takes the connection. Slot 4 also answers this.
inline constexpr std::uint32_t kConnectFilter = 101;

// Slot 10: send the request as it now stands (its length may have changed).
inline constexpr std::uint32_t kSendAsIs = 0;
// Slot 10: the filter answered the request with a synthetic reply; the core
// must not send it.
inline constexpr std::uint32_t kSendAnswered = 300;

// Slots 6, 7, 9 and 10: the filter keeps the record or request and hands it
// back later through a service (0x2C, 0x30, 0x38, 0x3C); the core must not
// touch it before that.
inline constexpr std::uint32_t kPending = 0x7FFFFFFF;

// Slots 6 and 7 without a pending request, slot 11 answered, services done.
inline constexpr std::uint32_t kStatusSuccess = 0;
// Services and kernel exports that could not do what was asked.
inline constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001;
// Kernel export 8: the subkey name did not fit the buffer; skip it.
inline constexpr std::uint32_t kStatusBufferOverflow = 0x80000005;

}  // namespace kestrel::coredriver
