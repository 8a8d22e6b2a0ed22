// Event records.
//
// Byte layout (little-endian, no alignment):
//
//   0   2  L, total length including this field and the trailing copy; even
//   2   2  D, argument data from offset 23 up to and including the end type byte 0
//   4   4  sequence number within the log file (0 while in the driver queue)
//   8   8  time stamp, FILETIME (100 ns since 1601-01-01 UTC)
//  16   4  message id (>= 1000)
//  20   1  log id (0..15)
//  21   1  source id
//  22   1  event type (0..31)
//  23   D  argument data
//  23+D    one pad byte when 25 + D is odd
//  L-2  2  copy of L, so that a reader can step back to the previous record
//
// L = 25 + D rounded up to even. The argument data is a run of values, each a
// type byte and its payload: 4 bytes for the 32-bit types (1, 4-8, 14, 16, 19,
// 20, 25, 26), 6 for a hardware address (2), text up to and including its NUL
// (3), 8 for the two-word and 64-bit types (10, 15, 28, 29), 2 for the 16-bit
// types (11-13), and a 4-byte count n followed by n elements of 1, 4, 4 or 2
// bytes for the arrays (22, 23, 24, 27). Type 0 ends the data; 9, 17, 18, 21
// and 30 upwards are invalid.
//
// A length is accepted only when it is even and at least 26: an odd length
// would leave the ring's tail odd and let a 2-byte length straddle the end of
// the ring data, and a shorter one cannot hold the head it claims.
#include "ring/event_record.h"

#include <cstring>

#include "ring/le_bytes.h"

namespace kestrel::eventlog {
namespace {

std::optional<std::size_t> Fixed(std::span<const std::byte> payload, std::size_t size) {
  if (payload.size() < size) return std::nullopt;
  return 1 + size;
}

std::optional<std::size_t> Counted(std::span<const std::byte> payload, std::size_t width) {
  if (payload.size() < 4) return std::nullopt;
  const std::uint64_t size = 4 + std::uint64_t{LoadLe<std::uint32_t>(payload.data())} * width;
  if (payload.size() < size) return std::nullopt;
  return 1 + static_cast<std::size_t>(size);
}

}  // namespace

std::optional<std::size_t> ArgumentSize(std::span<const std::byte> data) {
  if (data.empty()) return std::nullopt;
  const auto payload = data.subspan(1);
  switch (static_cast<ArgType>(data[0])) {
    case ArgType::kEnd:
      return 1;
    case ArgType::kIpv4Address:
    case ArgType::kUnsigned:
    case ArgType::kUnsignedLong:
    case ArgType::kStringId:
    case ArgType::kHex:
    case ArgType::kHexLong:
    case ArgType::kSystemError:
    case ArgType::kPair16:
    case ArgType::kSigned:
    case ArgType::kSignedLong:
    case ArgType::kHexShort:
    case ArgType::kBoolean:
      return Fixed(payload, 4);
    case ArgType::kMacAddress:
      return Fixed(payload, 6);
    case ArgType::kText: {
      const void* nul = std::memchr(payload.data(), 0, payload.size());
      if (!nul) return std::nullopt;
      return 1 + static_cast<std::size_t>(static_cast<const std::byte*>(nul) - payload.data()) + 1;
    }
    case ArgType::kFlagSet:
    case ArgType::kDuration:
    case ArgType::kUnsigned64:
    case ArgType::kDuration100ns:
      return Fixed(payload, 8);
    case ArgType::kUnsigned16:
    case ArgType::kHex16:
    case ArgType::kPort:
      return Fixed(payload, 2);
    case ArgType::kByteString:
      return Counted(payload, 1);
    case ArgType::kHexArray:
    case ArgType::kUnsignedArray:
      return Counted(payload, 4);
    case ArgType::kUnsigned16Array:
      return Counted(payload, 2);
  }
  return std::nullopt;
}

bool ArgumentDataValid(std::span<const std::byte> data) {
  std::size_t at = 0;
  while (at < data.size()) {
    const auto size = ArgumentSize(data.subspan(at));
    if (!size) return false;
    if (static_cast<ArgType>(data[at]) == ArgType::kEnd) return at + 1 == data.size();
    at += *size;
  }
  return false;
}

std::size_t BuildEventRecord(const EventRecord& head, std::span<const std::byte> args,
                             std::span<std::byte> out) {
  const std::size_t length = EventRecordLength(args.size());
  if (args.empty() || length > kMaxRecordLength || out.size() < length) return 0;
  EventRecord fields = head;
  fields.length = static_cast<std::uint16_t>(length);
  fields.data_length = static_cast<std::uint16_t>(args.size());
  std::memcpy(out.data(), &fields, kEventRecordHeadSize);
  std::memcpy(out.data() + kEventRecordHeadSize, args.data(), args.size());
  const std::size_t pad_at = kEventRecordHeadSize + args.size();
  if (pad_at < length - 2) out[pad_at] = std::byte{0};
  StoreLe<std::uint16_t>(out.data() + length - 2, fields.length);
  return length;
}

std::optional<EventRecord> ReadEventRecordHead(std::span<const std::byte> record) {
  if (record.size() < kEventRecordHeadSize) return std::nullopt;
  EventRecord head;
  std::memcpy(&head, record.data(), kEventRecordHeadSize);
  return head;
}

bool IsFramedRecord(std::span<const std::byte> record) {
  if (record.size() < 2) return false;
  const std::size_t length = LoadLe<std::uint16_t>(record.data());
  return IsValidRecordLength(length) && length <= record.size() &&
         LoadLe<std::uint16_t>(record.data() + length - 2) == length;
}

std::optional<std::span<const std::byte>> EventRecordArguments(std::span<const std::byte> record) {
  if (!IsFramedRecord(record)) return std::nullopt;
  const auto head = ReadEventRecordHead(record);
  if (EventRecordLength(head->data_length) != head->length) return std::nullopt;
  const auto args = record.subspan(kEventRecordHeadSize, head->data_length);
  if (!ArgumentDataValid(args)) return std::nullopt;
  return args;
}

bool SetEventRecordSequence(std::span<std::byte> record, std::uint32_t sequence) {
  if (record.size() < kRecordSequenceOffset + sizeof sequence) return false;
  StoreLe(record.data() + kRecordSequenceOffset, sequence);
  return true;
}

}  // namespace kestrel::eventlog
