/*
 * Pins the exact bytes of both headers, then decodes them again; a mistake shared by encoder and
 * decoder would pass a mere round trip.
 */
#include "device/wire_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrel::device {
namespace {

TEST(WireFormat, RequestLayoutIsLittleEndianAtDocumentedOffsets) {
  std::vector<std::uint8_t> bytes(kRequestHeaderSize);
  // The values have bytes that tell order and place apart: 0x0102 must come out as 02 01 00 00 at
  // offset 4.
  EncodeRequest({0x83012003, 0x0102, 0x1122334455667788ull, 0x40}, bytes.data());
  const std::vector<std::uint8_t> expected = {
      0x03, 0x20, 0x01, 0x83,                          // code
      0x02, 0x01, 0x00, 0x00,                          // input length
      0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // inline value
      0x40, 0x00, 0x00, 0x00,                          // output size
  };
  EXPECT_EQ(bytes, expected);
  const RequestHeader back = DecodeRequest(bytes.data());
  EXPECT_EQ(back.code, 0x83012003u);
  EXPECT_EQ(back.input_length, 0x0102u);
  EXPECT_EQ(back.inline_value, 0x1122334455667788ull);
  EXPECT_EQ(back.output_size, 0x40u);
}

TEST(WireFormat, AnswerLayoutIsLittleEndianAtDocumentedOffsets) {
  std::vector<std::uint8_t> bytes(kAnswerHeaderSize);
  EncodeAnswer({1, 0xA0B0C0D0, 0x400000}, bytes.data());
  // The output length 0x400000 is the largest allowed, 4 MiB; only its third byte is nonzero.
  const std::vector<std::uint8_t> expected = {0x01, 0, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0, 0x00, 0x00, 0x40, 0x00};
  EXPECT_EQ(bytes, expected);
  const AnswerHeader back = DecodeAnswer(bytes.data());
  EXPECT_EQ(back.success, 1u);
  EXPECT_EQ(back.returned, 0xA0B0C0D0u);
  EXPECT_EQ(back.output_length, 0x400000u);
}

}  // namespace
}  // namespace kestrel::device
