#include "pagesift/script_url_ring.h"

#include <atomic>

#include "pagesift/attribute_value.h"

namespace kestrel::pagesift {

namespace {

// Entries hold the last characters of a URL, last first; a full entry has
// no zero. Bytes are atomic so that a comparison racing an overwrite stays
// defined.
struct ScriptUrlRing {
  std::atomic<char> entries[kScriptRingEntries][kScriptRingEntrySize];
  std::atomic<std::uint32_t> counter;
};

ScriptUrlRing& Ring() {
  static ScriptUrlRing ring{};
  return ring;
}

bool EntryMatches(std::atomic<char> (&entry)[kScriptRingEntrySize], std::string_view url) {
  if (entry[0].load(std::memory_order_relaxed) == '\0') return false;
  for (std::size_t k = 0; k < kScriptRingEntrySize && k < url.size(); ++k) {
    const char c = entry[k].load(std::memory_order_relaxed);
    if (c == '\0') break;
    if (c != url[url.size() - 1 - k]) return false;
  }
  return true;
}

}  // namespace

void RememberScriptUrl(HttpScb* scb) {
  const ValueText found = FindAttribute(scb->work, scb->scan, "SRC");
  const std::string_view value = found.view();
  ScriptUrlRing& ring = Ring();
  const std::uint32_t index = (ring.counter.fetch_add(1) + 1) % kScriptRingEntries;
  std::atomic<char>(&entry)[kScriptRingEntrySize] = ring.entries[index];
  std::size_t k = 0;
  for (; k < kScriptRingEntrySize && k < value.size(); ++k)
    entry[k].store(value[value.size() - 1 - k], std::memory_order_relaxed);
  if (k < kScriptRingEntrySize) entry[k].store('\0', std::memory_order_relaxed);
}

bool IsRememberedScriptUrl(std::string_view url) {
  ScriptUrlRing& ring = Ring();
  const std::uint32_t newest = ring.counter.load() % kScriptRingEntries;
  // One before the newest, backwards round the ring, the newest last.
  for (std::size_t step = 1; step <= kScriptRingEntries; ++step) {
    auto& entry = ring.entries[(newest + kScriptRingEntries - step) % kScriptRingEntries];
    if (EntryMatches(entry, url)) {
      entry[0].store('\0', std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

void ClearScriptUrlRing() {
  ScriptUrlRing& ring = Ring();
  for (auto& entry : ring.entries)
    for (auto& c : entry) c.store('\0', std::memory_order_relaxed);
  ring.counter.store(0);
}

}  // namespace kestrel::pagesift
