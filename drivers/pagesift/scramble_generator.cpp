#include "pagesift/scramble_generator.h"

#include <atomic>

namespace kestrel::pagesift {

namespace {
// Relaxed atomics: connections race on it by design, but never tear it.
std::atomic<std::uint8_t> state{kScrambleStart};
}  // namespace

char NextScrambleLetter() {
  const std::uint8_t next = ScrambleStep(state.load(std::memory_order_relaxed));
  state.store(next, std::memory_order_relaxed);
  return ScrambleLetter(next);
}

}  // namespace kestrel::pagesift
