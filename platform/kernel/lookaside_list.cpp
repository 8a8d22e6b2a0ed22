/*
 * Recycles blocks through a linked stack whose links lie inside the freed blocks themselves.
 * Allocate and Free leave the lock's scope before they turn to the pool.
 */
#include "kernel/lookaside_list.h"

#include <algorithm>
#include <new>

#include "kernel/asan_poison.h"
#include "kernel/pool.h"

namespace kestrel::kern {

// The size is raised to hold a link: a request for 1 byte becomes 8 where pointers have 8 bytes.
LookasideList::LookasideList(std::size_t block_size, std::uint32_t tag, std::uint16_t depth)
    : block_size_(std::max(block_size, sizeof(Kept))), tag_(tag), depth_(depth) {}

LookasideList::~LookasideList() {
  while (kept_) {
    // Must precede the read of next, which lies in the poisoned block.
    Unpoison(kept_, block_size_);
    Kept* next = kept_->next;
    PoolFree(kept_);
    kept_ = next;
  }
}

void* LookasideList::Allocate() {
  {
    SpinLockGuard guard(lock_);
    if (Kept* block = kept_) {
      Unpoison(block, block_size_);
      kept_ = block->next;
      --kept_count_;
      return block;
    }
  }
  return PoolAllocate(block_size_, tag_);
}

void LookasideList::Free(void* block) {
  if (!block) return;
  {
    SpinLockGuard guard(lock_);
    if (kept_count_ < depth_) {
      Kept* kept = new (block) Kept{kept_};
      Poison(kept, block_size_);
      kept_ = kept;
      ++kept_count_;
      return;
    }
  }
  PoolFree(block);
}

}  // namespace kestrel::kern
