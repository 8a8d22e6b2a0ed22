// The URLs that pages used as script sources, so that a blocked request for
// one is answered with an empty script instead of an image. Sixteen entries
// shared by all connections without a lock: the counter is interlocked, and
// an entry overwritten during a comparison at worst changes the kind of
// synthetic reply.
#pragma once
#include <cstddef>
#include <string_view>

#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

inline constexpr std::size_t kScriptRingEntries = 16;
inline constexpr std::size_t kScriptRingEntrySize = 32;

// Records the SRC value of the held SCRIPT element (from the work cursor).
void RememberScriptUrl(HttpScb* scb);

// True when an entry matches the end of url; that entry is emptied.
bool IsRememberedScriptUrl(std::string_view url);

// Empties every entry and the counter (at start and in tests).
void ClearScriptUrlRing();

}  // namespace kestrel::pagesift
