/*
 * Checks the number and hex helpers behind vexctl's arguments. Both tests walk a table in which an
 * empty optional stands for a refused text, and the hex test then goes the other way, from bytes
 * to lower-case digits.
 */
#include "vexctl/number_text.h"

#include <gtest/gtest.h>

namespace kestrel::vexctl {
namespace {

TEST(ParseNumber, DecimalAndHexWithinTheLimit) {
  struct Case {
    const char* text;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
  };
  // The limit itself is accepted: 4294967295 passes under UINT32_MAX and 4294967296 does not.
  // 18446744073709551616 is 2^64, which would wrap to 0 in 64 bits, so overflow has to be noticed
  // while the digits are read.
  const Case cases[] = {
      {"0", UINT32_MAX, 0},
      {"64", UINT32_MAX, 64},
      {"0x83012003", UINT32_MAX, 0x83012003},
      {"0XffFFffFF", UINT32_MAX, 0xFFFFFFFF},
      {"4294967295", UINT32_MAX, 4294967295u},
      {"4294967296", UINT32_MAX, std::nullopt},
      {"0x100000000", UINT32_MAX, std::nullopt},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"4194305", 4194304, std::nullopt},
      {"", UINT32_MAX, std::nullopt},
      {"0x", UINT32_MAX, std::nullopt},
      {"12a", UINT32_MAX, std::nullopt},
      {"-1", UINT32_MAX, std::nullopt},
      {" 1", UINT32_MAX, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text, c.max), c.value) << '"' << c.text << '"';
}

TEST(HexBytes, ParseAndPrint) {
  struct Case {
    const char* text;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  // Unlike ParseNumber, empty text is valid here and gives no bytes.
  const Case cases[] = {
      {"", std::vector<std::uint8_t>{}},
      {"00ff10", std::vector<std::uint8_t>{0x00, 0xFF, 0x10}},
      {"ABcd", std::vector<std::uint8_t>{0xAB, 0xCD}},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"0x12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHexBytes(c.text), c.bytes) << c.text;

  const std::uint8_t bytes[] = {0x00, 0x0A, 0xF0, 0xFF, 0x7E};
  EXPECT_EQ(ToHex(bytes, sizeof(bytes)), "000af0ff7e");
  EXPECT_EQ(ToHex(bytes, 0), "");
}

}  // namespace
}  // namespace kestrel::vexctl
