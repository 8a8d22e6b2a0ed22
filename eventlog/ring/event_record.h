// One logged event: a 23-byte head, type-tagged argument data and a trailing
// copy of the total length. The byte layout is described in event_record.cpp.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrel::eventlog {

static_assert(std::endian::native == std::endian::little,
              "the stored layouts are little-endian and are copied as they are");

#pragma pack(push, 1)
// The fixed head of a record; the argument data follows at kEventRecordHeadSize.
struct EventRecord {
  std::uint16_t length;       // L: the whole record, trailing copy included; even
  std::uint16_t data_length;  // D: argument data up to and including the end type byte
  std::uint32_t sequence;     // number within the log file; 0 while queued
  std::uint64_t time;         // FILETIME, stamped when queued
  std::uint32_t message_id;   // at least 1000
  std::uint8_t log_id;        // 0 to 15
  std::uint8_t source_id;
  std::uint8_t event_type;    // 0 to 31
};
#pragma pack(pop)

static_assert(sizeof(EventRecord) == 23);
static_assert(offsetof(EventRecord, length) == 0);
static_assert(offsetof(EventRecord, data_length) == 2);
static_assert(offsetof(EventRecord, sequence) == 4);
static_assert(offsetof(EventRecord, time) == 8);
static_assert(offsetof(EventRecord, message_id) == 16);
static_assert(offsetof(EventRecord, log_id) == 20);
static_assert(offsetof(EventRecord, source_id) == 21);
static_assert(offsetof(EventRecord, event_type) == 22);

inline constexpr std::size_t kEventRecordHeadSize = sizeof(EventRecord);
inline constexpr std::size_t kRecordSequenceOffset = offsetof(EventRecord, sequence);
// Head, the end type byte alone, the trailing copy.
inline constexpr std::size_t kMinRecordLength = kEventRecordHeadSize + 1 + 2;
// The largest record; also the size of every buffer that takes a record.
inline constexpr std::size_t kMaxRecordLength = 539;

// Argument type bytes.
enum class ArgType : std::uint8_t {
  kEnd = 0,
  kIpv4Address = 1,
  kMacAddress = 2,
  kText = 3,
  kUnsigned = 4,
  kUnsignedLong = 5,
  kStringId = 6,
  kHex = 7,
  kHexLong = 8,
  kFlagSet = 10,
  kUnsigned16 = 11,
  kHex16 = 12,
  kPort = 13,
  kSystemError = 14,
  kDuration = 15,
  kPair16 = 16,
  kSigned = 19,
  kSignedLong = 20,
  kByteString = 22,
  kHexArray = 23,
  kUnsignedArray = 24,
  kHexShort = 25,
  kBoolean = 26,
  kUnsigned16Array = 27,
  kUnsigned64 = 28,
  kDuration100ns = 29,
};

// L for D bytes of argument data: 25 + D rounded up to even.
constexpr std::size_t EventRecordLength(std::size_t data_length) {
  return (kEventRecordHeadSize + data_length + 2 + 1) & ~std::size_t{1};
}

// Whether a length field can start a record: even, and from the smallest
// record to kMaxRecordLength.
constexpr bool IsValidRecordLength(std::size_t length) {
  return length % 2 == 0 && length >= kMinRecordLength && length <= kMaxRecordLength;
}

// Bytes of the tagged value at the start of `data` (type byte and payload);
// none for an invalid type or a payload that runs past the end of `data`.
std::optional<std::size_t> ArgumentSize(std::span<const std::byte> data);

// Whether `data` is a sequence of tagged values whose only type 0 is its last byte.
bool ArgumentDataValid(std::span<const std::byte> data);

// Writes a whole record into `out`: the fields of `head` (its two length
// fields are computed), the argument data, a zero pad byte where one is due
// and the trailing length copy. Returns L; 0 when `args` is empty, the record
// would be longer than kMaxRecordLength, or `out` is too small.
std::size_t BuildEventRecord(const EventRecord& head, std::span<const std::byte> args,
                             std::span<std::byte> out);

// The head of a record; none when fewer than the head's bytes are given.
std::optional<EventRecord> ReadEventRecordHead(std::span<const std::byte> record);

// Whether `record` starts with a record whose framing holds: a valid length L
// within `record`, and the trailing copy equal to L.
bool IsFramedRecord(std::span<const std::byte> record);

// The argument data of a framed record whose D matches L and whose argument
// data is well formed; none otherwise.
std::optional<std::span<const std::byte>> EventRecordArguments(std::span<const std::byte> record);

// Stores the sequence number into a record; false when it is too short to hold one.
bool SetEventRecordSequence(std::span<std::byte> record, std::uint32_t sequence);

}  // namespace kestrel::eventlog
