// An alert as the core daemon hands it to its listener in user mode and
// takes it back: a 48-byte head and the raiser's data, at most 2096 bytes in
// all. Numbers are little-endian; the time at offset 28 is only 4-aligned,
// so the head is packed to 4.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kestrel::coredriver {

inline constexpr std::size_t kAlertHeadSize = 48;
inline constexpr std::size_t kAlertRecordLimit = 2096;
inline constexpr std::size_t kAlertDataLimit = kAlertRecordLimit - kAlertHeadSize;

// Kinds. Bit 31 set: the raiser waits for the alert to come back answered.
inline constexpr std::uint32_t kAlertKindMessage = 1;
inline constexpr std::uint32_t kAlertKindNotice = 4;
inline constexpr std::uint32_t kAlertKindYesNo = 0x80000002;
inline constexpr std::uint32_t kAlertKindCustom = 0x80000003;
inline constexpr std::uint32_t kAlertAwaitsAnswer = 0x80000000;

constexpr bool AwaitsAnswer(std::uint32_t kind) { return (kind & kAlertAwaitsAnswer) != 0; }

#pragma pack(push, 4)
struct AlertHead {
  std::uint64_t core_tag;      // 0: the core's number for the alert; give it back unchanged
  std::uint32_t sender_type;   // 8: device type of the raiser
  std::uint32_t kind;          // 12
  std::uint32_t alert_code;    // 16: 10001 to 10018
  std::uint32_t number;        // 20: the raiser's number, kept by the core
  std::uint32_t answer;        // 24: the core's default answer until the listener writes its own
  std::uint64_t time;          // 28: FILETIME (UTC) of raising
  std::uint32_t values[2];     // 36: the raiser's two further values
  std::uint32_t data_length;   // 44: D
};

struct AlertRecord {
  AlertHead head;
  std::uint8_t data[kAlertDataLimit];  // 48: D bytes used
};
#pragma pack(pop)

static_assert(sizeof(AlertHead) == kAlertHeadSize);
static_assert(sizeof(AlertRecord) == kAlertRecordLimit);
static_assert(offsetof(AlertHead, sender_type) == 8);
static_assert(offsetof(AlertHead, kind) == 12);
static_assert(offsetof(AlertHead, alert_code) == 16);
static_assert(offsetof(AlertHead, number) == 20);
static_assert(offsetof(AlertHead, answer) == 24);
static_assert(offsetof(AlertHead, time) == 28);
static_assert(offsetof(AlertHead, values) == 36);
static_assert(offsetof(AlertHead, data_length) == 44);
static_assert(offsetof(AlertRecord, data) == 48);

}  // namespace kestrel::coredriver
