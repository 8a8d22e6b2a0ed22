/*
 * Hands out zeroed memory from a chain of malloc blocks by moving the newest block's used offset
 * forward. When a request does not fit there, a new block goes to the head of the chain, and space
 * left in older blocks is not tried again. Release frees the whole chain, so pointers handed out
 * before it become invalid.
 */
#include "firewall/arena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kestrel::firewall {

struct Arena::Block {
  Block* next;
  std::size_t size;  // usable bytes after the header
  std::size_t used;
};

namespace {

// Rounded up so that payloads start fully aligned: three 8-byte words with 16-byte alignment give
// 32, not 24.
constexpr std::size_t kHeader = (sizeof(void*) * 3 + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

std::byte* Payload(void* block) { return static_cast<std::byte*>(block) + kHeader; }

}  // namespace

void* Arena::Allocate(std::size_t size, std::size_t align) {
  if (align > alignof(std::max_align_t) || size > limit_) return nullptr;
  if (blocks_) {
    const std::size_t start = (blocks_->used + align - 1) & ~(align - 1);
    if (start <= blocks_->size && size <= blocks_->size - start) {
      blocks_->used = start + size;
      std::byte* place = Payload(blocks_) + start;
      std::memset(place, 0, size);
      return place;
    }
  }
  // Each new block doubles the last, and is at least big enough for the request.
  const std::size_t previous = blocks_ ? blocks_->size : kFirstBlock / 2;
  const std::size_t want = std::max(previous * 2, size);
  if (reserved_ + kHeader + size > limit_) return nullptr;
  // Near the limit the block shrinks to what is left, which the test above has shown to hold size.
  const std::size_t block_size = std::min(want, limit_ - reserved_ - kHeader);
  void* memory = std::malloc(kHeader + block_size);
  if (!memory) return nullptr;
  Block* block = static_cast<Block*>(memory);
  block->next = blocks_;
  block->size = block_size;
  block->used = size;
  blocks_ = block;
  reserved_ += kHeader + block_size;
  std::memset(Payload(block), 0, size);
  return Payload(block);
}

const char* Arena::CopyText(std::string_view text) {
  char* copy = static_cast<char*>(Allocate(text.size() + 1, 1));
  if (!copy) return nullptr;
  // Allocate has zeroed the extra byte, which serves as the terminator.
  std::memcpy(copy, text.data(), text.size());
  return copy;
}

void Arena::Release() {
  while (blocks_) {
    Block* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
  reserved_ = 0;
}

}  // namespace kestrel::firewall
