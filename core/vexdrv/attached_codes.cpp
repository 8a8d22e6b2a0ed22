/*
 * Keeps a table of code ranges and passes a control code to the handler whose range contains it.
 * Attaching and detaching take the lock exclusively, dispatching takes it shared, so calls can run
 * side by side.
 */
#include "vexdrv/attached_codes.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace kestrel::vexdrv {
namespace {

struct Range {
  std::uint32_t first;
  std::uint32_t last;
  device::DeviceHandler handler;
};

// Shared while a handler runs, so that detaching waits for it.
std::shared_mutex g_lock;
std::vector<Range> g_ranges;

}  // namespace

bool AttachCoreCodes(std::uint32_t first, std::uint32_t last, device::DeviceHandler handler) {
  if (first > last || !handler) return false;
  std::unique_lock lock(g_lock);
  // Closed ranges overlap when each starts no later than the other ends: 10..20 and 20..30 clash
  // at 20.
  const bool overlaps = std::any_of(g_ranges.begin(), g_ranges.end(),
                                    [&](const Range& r) { return first <= r.last && r.first <= last; });
  if (overlaps) return false;
  g_ranges.push_back(Range{first, last, std::move(handler)});
  return true;
}

void DetachCoreCodes(std::uint32_t first) {
  std::unique_lock lock(g_lock);
  std::erase_if(g_ranges, [&](const Range& r) { return r.first == first; });
}

bool DispatchAttachedCode(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                          std::uint32_t output_size, std::uint32_t* returned) {
  // Held throughout the handler's call, so a handler must not attach or detach ranges itself: it
  // would wait for its own lock.
  std::shared_lock lock(g_lock);
  for (const Range& r : g_ranges)
    if (r.first <= code && code <= r.last) return r.handler(code, input, input_length, output, output_size, returned);
  return false;
}

}  // namespace kestrel::vexdrv
