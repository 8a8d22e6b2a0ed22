/*
 * Checks the MD5 code against known digests and against itself. Fixed texts and generated byte
 * runs go through Md5Of and are compared as hex; the last test feeds one input through Update in
 * pieces and expects the digest of the whole.
 */
#include "password/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kestrel::pw {
namespace {

std::string Hex(const Md5Digest& d) {
  std::string out;
  // Two hex digits and the terminator snprintf adds.
  char two[3];
  for (std::uint8_t b : d) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// RFC 1321, appendix A.5.
TEST(Md5, TestSuiteOfTheRfc) {
  const struct {
    const char* input;
    const char* digest;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : suite) EXPECT_EQ(Hex(Md5Of(c.input)), c.digest) << '"' << c.input << '"';
}

// Lengths around the padding boundaries (55/56 bytes into a block), with
// digests from an independent implementation.
TEST(Md5, PaddingBoundaries) {
  const struct {
    // Padding adds one byte and an 8-byte length: 55 + 9 = 64 just fills a block, while 56 spills
    // into a second. Likewise 119 + 9 = 128 fills two, and 120 needs a third.
    std::size_t length;
    const char* digest;
  } cases[] = {
      {55, "8c3eb046bcdb1f0ffe75fdbaf890cf13"},  {56, "d5e0fa3122448ddd3d843a9c5ed9e839"},
      {63, "1dd0d6ddeb881b118518c2881555f34b"},  {64, "7b412e00d38c31b0845a4f502d39d5e3"},
      {65, "ba03b626aceb7b09c86c2d544afe1dce"},  {119, "dac58560b386c3d5b29ebbdec5197e10"},
      {120, "6818845a0494b5fade3155f6a8e47b15"}, {1000, "7874d3c13d4ed33f057def947e0621ef"},
  };
  for (const auto& c : cases) {
    std::string bytes;
    // Gives 1, 8, 15 and so on; 7 is odd, so all 256 byte values occur before the pattern repeats.
    for (std::size_t i = 0; i < c.length; ++i) bytes += static_cast<char>((i * 7 + 1) % 256);
    EXPECT_EQ(Hex(Md5Of(bytes)), c.digest) << c.length;
  }
}

// The digest does not depend on how the input is cut into pieces.
TEST(Md5, PiecesGiveTheSameDigest) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 31 + 5);
  const Md5Digest whole = Md5Of(bytes);
  // Up to 130, so that pieces shorter than a 64-byte block, equal to it and longer than two are
  // all tried.
  for (std::size_t piece = 1; piece <= 130; ++piece) {
    Md5 md5;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      md5.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
      // An empty update, even with a null pointer, must leave the state unchanged.
      md5.Update(nullptr, 0);
    }
    EXPECT_EQ(md5.Final(), whole) << piece;
  }
}

}  // namespace
}  // namespace kestrel::pw
