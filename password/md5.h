// The MD5 message digest (RFC 1321), which the settings password is stored as.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrel::pw {

using Md5Digest = std::array<std::uint8_t, 16>;

// Digest of a byte stream given in pieces.
class Md5 {
 public:
  Md5();
  void Update(const void* data, std::size_t size);
  // The digest of everything given so far; the object must not be used after.
  Md5Digest Final();

 private:
  void Transform(const std::uint8_t block[64]);

  std::uint32_t state_[4];
  std::uint64_t bytes_ = 0;
  std::uint8_t buffer_[64] = {};
};

Md5Digest Md5Of(std::string_view bytes);

}  // namespace kestrel::pw
