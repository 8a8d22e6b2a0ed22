// Encoding tagged values into a caller's buffer, one at a time or a whole list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "report/event_arguments.h"

namespace kestrel::eventlog {
namespace {

// Passes a type and its value on as the va_list that PutEventValue reads. The compiler does not
// check variadic values, so each must have the width its type calls for, such as std::uint64_t for
// type 29.
std::uint32_t PutOne(void* buffer, std::uint32_t size, ...) {
  std::va_list args;
  va_start(args, size);
  const std::uint32_t n = PutEventValue(buffer, size, args);
  va_end(args);
  return n;
}

// Takes types and values in turn. The closing 0u ends the list; without it the encoder would read
// arguments that were not passed.
std::uint32_t PutList(void* buffer, std::uint32_t size, ...) {
  std::va_list args;
  va_start(args, size);
  const std::uint32_t n = PutEventValues(buffer, size, args);
  va_end(args);
  return n;
}

std::uint32_t ReportSized(EncodedArguments* out, ...) {
  std::va_list args;
  va_start(args, out);
  const std::int32_t status = EncodeEventArguments(args, out);
  va_end(args);
  return static_cast<std::uint32_t>(status);
}

// The smallest buffer that takes a value is one byte more than the value,
// kept free for the final type 0.
TEST(PutEventValueTest, WritesAValueOnlyWithOneByteToSpare) {
  const std::uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
  const std::uint32_t words[3] = {7, 8, 9};
  struct Case {
    const char* name;
    std::uint32_t encoded;  // type byte and payload
    std::uint32_t (*put)(std::byte*, std::uint32_t, const void*, const void*);
  };
  // The lambdas capture nothing, so they convert to plain function pointers and get the arrays as
  // parameters. "abc" takes 1 type byte, 3 characters and a NUL, 5 in all; null text keeps only
  // type and NUL. Three words take 1 + 4 + 12 = 17 bytes, and a null array stays at 5 although 9
  // elements are asked for.
  const Case cases[] = {
      {"word", 5, [](std::byte* b, std::uint32_t s, const void*, const void*) { return PutOne(b, s, 4u, 0x01020304u); }},
      {"six bytes", 7, [](std::byte* b, std::uint32_t s, const void* m, const void*) { return PutOne(b, s, 2u, m); }},
      {"half word", 3, [](std::byte* b, std::uint32_t s, const void*, const void*) { return PutOne(b, s, 12u, 0xABCDu); }},
      {"two words", 9, [](std::byte* b, std::uint32_t s, const void*, const void*) { return PutOne(b, s, 15u, 1u, 2u); }},
      {"64 bits", 9,
       [](std::byte* b, std::uint32_t s, const void*, const void*) { return PutOne(b, s, 29u, std::uint64_t{5}); }},
      {"text", 5, [](std::byte* b, std::uint32_t s, const void*, const void*) { return PutOne(b, s, 3u, "abc"); }},
      {"null text", 2,
       [](std::byte* b, std::uint32_t s, const void*, const void*) { return PutOne(b, s, 3u, static_cast<char*>(nullptr)); }},
      {"word array", 17,
       [](std::byte* b, std::uint32_t s, const void*, const void* w) { return PutOne(b, s, 23u, w, 3u); }},
      {"null array", 5,
       [](std::byte* b, std::uint32_t s, const void*, const void*) { return PutOne(b, s, 24u, static_cast<void*>(nullptr), 9u); }},
      {"end", 1, [](std::byte* b, std::uint32_t s, const void*, const void*) { return PutOne(b, s, 0u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::byte buffer[64];
    // A word of 5 bytes needs 6: size 5 must give 0 and size 6 gives 5. The end type is itself the
    // final byte, so it needs only 1.
    const std::uint32_t needed = c.encoded == 1 ? 1 : c.encoded + 1;
    EXPECT_EQ(c.put(buffer, needed - 1, mac, words), 0u);
    EXPECT_EQ(c.put(buffer, needed, mac, words), c.encoded);
  }
}

TEST(PutEventValueTest, StoresTypeAndLittleEndianPayload) {
  std::uint8_t buffer[16] = {};
  // After the type byte the payload is stored as 1, 0, 2, 0, which puts the 2 in buffer[3].
  ASSERT_EQ(PutOne(buffer, sizeof(buffer), 16u, 0x00020001u), 5u);
  EXPECT_EQ(buffer[0], 16);
  EXPECT_EQ(buffer[1], 1);
  EXPECT_EQ(buffer[3], 2);
  // Sixteen bytes are enough for a word, so the 0 here comes from the type, not from lack of room.
  EXPECT_EQ(PutOne(buffer, sizeof(buffer), 9u, 1u), 0u);
  EXPECT_EQ(PutOne(buffer, sizeof(buffer), 30u, 1u), 0u);
}

TEST(PutEventValuesTest, EncodesTheListWithItsEnd) {
  std::uint8_t buffer[32];
  ASSERT_EQ(PutList(buffer, sizeof(buffer), 4u, 7u, 11u, 0x1234u, 3u, "hi", 0u), 5u + 3u + 4u + 1u);
  const std::uint8_t expected[] = {4, 7, 0, 0, 0, 11, 0x34, 0x12, 3, 'h', 'i', 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + sizeof(expected)),
            std::vector<std::uint8_t>(expected, expected + sizeof(expected)));
  // The end byte may take the last byte of the buffer.
  EXPECT_EQ(PutList(buffer, 6, 4u, 7u, 0u), 6u);
}

TEST(PutEventValuesTest, FailureLeavesASingleEnd) {
  struct Case {
    const char* name;
    std::uint32_t size;
    std::uint32_t (*put)(std::uint8_t*, std::uint32_t);
  };
  // Two words and the end take 11 bytes against a size of 8; 40 elements exceed 32 bytes even at
  // one byte each.
  const Case cases[] = {
      {"too small", 8, [](std::uint8_t* b, std::uint32_t s) { return PutList(b, s, 4u, 1u, 4u, 2u, 0u); }},
      {"invalid type", 32, [](std::uint8_t* b, std::uint32_t s) { return PutList(b, s, 4u, 1u, 21u, 2u, 0u); }},
      {"array too long", 32, [](std::uint8_t* b, std::uint32_t s) { return PutList(b, s, 22u, b, 40u, 0u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t buffer[32];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    EXPECT_EQ(c.put(buffer, c.size), 0u);
    // In the first two cases the leading word alone would fit and put 1 in buffer[1]. Finding the
    // fill there shows that it is not left behind when a later value fails.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0xEE);
  }
  // Size 0 leaves no room even for the end, so nothing may be written.
  std::uint8_t untouched = 0xEE;
  EXPECT_EQ(PutList(&untouched, 0, 0u), 0u);
  EXPECT_EQ(untouched, 0xEE);
}

// A record's data must stay below 512 bytes with its end: 511 is the most.
TEST(EncodeEventArgumentsTest, DataLimitIncludesTheEnd) {
  EncodedArguments out;
  const std::string fits(511 - 3, 'x');  // type byte, text, NUL, end byte
  EXPECT_EQ(ReportSized(&out, 3u, fits.c_str(), 0u), 0u);
  EXPECT_EQ(out.size, 511u);
  // One more character gives 1 + 509 + 1 + 1 = 512, the first length refused.
  const std::string reaches(fits.size() + 1, 'x');
  EXPECT_EQ(ReportSized(&out, 3u, reaches.c_str(), 0u), static_cast<std::uint32_t>(kEventTooLong));
}

}  // namespace
}  // namespace kestrel::eventlog
