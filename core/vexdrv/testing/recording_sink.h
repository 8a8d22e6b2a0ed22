// A ConnectionSink that keeps what reaches each side, for tests.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "vexdrv/connection_sink.h"

namespace kestrel::vexdrv::test {

class RecordingSink : public ConnectionSink {
 public:
  void ToApplication(std::span<const std::uint8_t> bytes) override {
    std::lock_guard guard(lock_);
    if (keep_bytes_) released_.append(bytes.begin(), bytes.end());
    released_bytes_ += bytes.size();
    ++released_blocks_;
  }
  void ReplyToApplication(std::span<const std::uint8_t> bytes) override {
    std::lock_guard guard(lock_);
    replies_.emplace_back(bytes.begin(), bytes.end());
  }
  void ToNetwork(std::span<const std::uint8_t> bytes) override {
    std::lock_guard guard(lock_);
    sent_.emplace_back(bytes.begin(), bytes.end());
  }

  // Whether released data is kept for released(), or only counted (for
  // benchmarks, where keeping it would be most of what is measured).
  void KeepBytes(bool keep) {
    std::lock_guard guard(lock_);
    keep_bytes_ = keep;
  }

  // Released received data, all blocks run together, its byte count, and
  // the number of blocks.
  std::string released() const {
    std::lock_guard guard(lock_);
    return released_;
  }
  std::size_t released_bytes() const {
    std::lock_guard guard(lock_);
    return released_bytes_;
  }
  std::size_t released_blocks() const {
    std::lock_guard guard(lock_);
    return released_blocks_;
  }
  std::vector<std::string> replies() const {
    std::lock_guard guard(lock_);
    return replies_;
  }
  std::vector<std::string> sent() const {
    std::lock_guard guard(lock_);
    return sent_;
  }

 private:
  mutable std::mutex lock_;
  bool keep_bytes_ = true;
  std::string released_;
  std::size_t released_bytes_ = 0;
  std::size_t released_blocks_ = 0;
  std::vector<std::string> replies_;
  std::vector<std::string> sent_;
};

}  // namespace kestrel::vexdrv::test
