// A heap block of bytes with a single owner, moved along the data path (the
// socket's read, the filter's loan, the socket's write) instead of copied.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

namespace kestrel::vexdrv {

class OwnedBytes {
 public:
  OwnedBytes() = default;
  // Room for `capacity` bytes, none of them in use yet (and not zeroed).
  explicit OwnedBytes(std::size_t capacity)
      : data_(capacity ? new std::uint8_t[capacity] : nullptr), capacity_(capacity) {}
  // A moved-from block is empty, with no room.
  OwnedBytes(OwnedBytes&& other) noexcept
      : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)), capacity_(std::exchange(other.capacity_, 0)) {}
  OwnedBytes& operator=(OwnedBytes&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }
  static OwnedBytes CopyOf(std::span<const std::uint8_t> bytes) {
    OwnedBytes copy(bytes.size());
    if (!bytes.empty()) std::memcpy(copy.data_.get(), bytes.data(), bytes.size());
    copy.size_ = bytes.size();
    return copy;
  }

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  // The bytes in use: at most the capacity.
  void resize(std::size_t size) { size_ = std::min(size, capacity_); }
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kestrel::vexdrv
