// Marks memory that must not be touched, when built with AddressSanitizer;
// nothing otherwise.
#pragma once
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_KERN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_KERN_ASAN 1
#endif
#endif

#if defined(KESTREL_KERN_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace kestrel::kern {

inline void Poison(void* block, std::size_t size) {
#if defined(KESTREL_KERN_ASAN)
  ASAN_POISON_MEMORY_REGION(block, size);
#else
  (void)block;
  (void)size;
#endif
}

inline void Unpoison(void* block, std::size_t size) {
#if defined(KESTREL_KERN_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(block, size);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace kestrel::kern
