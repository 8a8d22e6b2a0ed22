// The control device's wire format. A connection carries any number of
// requests, each answered in order before the next is read. All integers are
// little-endian.
//
//   request  offset 0   u32  control code
//                    4   u32  input length
//                    8   u64  inline value: the caller's input pointer taken as
//                             a plain value; used when the input length is 0,
//                             and 0 whenever input bytes follow
//                   16   u32  output size
//                   20        input bytes (input length of them)
//
//   answer   offset 0   u32  success (1) or failure (0)
//                    4   u32  on success the returned count (not always a
//                             byte count); on failure the Win32 error number
//                    8   u32  output length: the output size on success, 0 on
//                             failure (the caller's buffer is then untouched)
//                   12        output bytes
//
// A request over the limits below (error 87), or with a code that the peer is
// not admitted to (error 5), is answered with a failure and its input bytes
// are skipped; the connection goes on. A request whose input length is
// nonzero but whose inline value is not 0 is malformed, and a request cut short
// by the end of the stream is truncated: either ends that connection.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kestrel::device {

inline constexpr std::size_t kRequestHeaderSize = 20;
inline constexpr std::size_t kAnswerHeaderSize = 12;

inline constexpr std::uint32_t kMaxInputLength = 64 * 1024;
inline constexpr std::uint32_t kMaxOutputSize = 4 * 1024 * 1024;

struct RequestHeader {
  std::uint32_t code = 0;
  std::uint32_t input_length = 0;
  std::uint64_t inline_value = 0;
  std::uint32_t output_size = 0;
};

struct AnswerHeader {
  std::uint32_t success = 0;
  std::uint32_t returned = 0;
  std::uint32_t output_length = 0;
};

void EncodeRequest(const RequestHeader& header, std::uint8_t* out);  // kRequestHeaderSize bytes
RequestHeader DecodeRequest(const std::uint8_t* in);
void EncodeAnswer(const AnswerHeader& header, std::uint8_t* out);  // kAnswerHeaderSize bytes
AnswerHeader DecodeAnswer(const std::uint8_t* in);

// The device type of a control code: its high 16 bits.
constexpr std::uint16_t DeviceTypeOf(std::uint32_t code) { return static_cast<std::uint16_t>(code >> 16); }

}  // namespace kestrel::device
