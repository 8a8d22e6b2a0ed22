// Stands in for the kernel's non-paged look-aside list: fixed-size blocks
// taken from the pool, with up to depth freed blocks kept for reuse, so that
// a steady stream of records costs no pool calls. Safe from any thread and at
// dispatch level.
//
// A block comes from the pool only when no kept block is left, so injected
// pool failures reach Allocate exactly then. Under AddressSanitizer a kept
// block is poisoned until it is handed out again: touching a block after
// freeing it is reported even though the memory is not given back.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/spin_lock.h"

namespace kestrel::kern {

class LookasideList {
 public:
  // Blocks of block_size bytes (at least a pointer's size is used), made with tag.
  LookasideList(std::size_t block_size, std::uint32_t tag, std::uint16_t depth);
  // Gives the kept blocks back to the pool. Blocks still handed out stay
  // allocated (and show as live blocks of the pool).
  ~LookasideList();
  LookasideList(const LookasideList&) = delete;
  LookasideList& operator=(const LookasideList&) = delete;

  // A kept block, else a new one from the pool; null when the pool fails.
  void* Allocate();

  // Keeps the block for reuse while fewer than depth are kept, else frees it.
  // The block must come from this list's Allocate; null is ignored.
  void Free(void* block);

 private:
  struct Kept {
    Kept* next;
  };

  const std::size_t block_size_;
  const std::uint32_t tag_;
  const std::uint16_t depth_;
  SpinLock lock_;  // guards kept_ and kept_count_
  Kept* kept_ = nullptr;
  std::uint16_t kept_count_ = 0;
};

}  // namespace kestrel::kern
