// The flags word of an HttpScb is set by the slots on any thread while the
// pump reads and clears it, so every access is interlocked.
#pragma once
#include <cstdint>

#include "kernel/interlocked.h"
#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

inline std::uint32_t ReadFlags(HttpScb* scb) { return kern::InterlockedRead(&scb->flags); }

inline void ChangeFlags(HttpScb* scb, std::uint32_t set, std::uint32_t clear) {
  std::uint32_t found = ReadFlags(scb);
  for (;;) {
    const std::uint32_t wanted = (found & ~clear) | set;
    const std::uint32_t seen = kern::InterlockedCompareExchange(&scb->flags, wanted, found);
    if (seen == found) return;
    found = seen;
  }
}

// The same, without the interlocked change when no bit would differ: it
// costs far more than the read.
inline void ChangeFlagsWhereNeeded(HttpScb* scb, std::uint32_t set, std::uint32_t clear) {
  const std::uint32_t flags = ReadFlags(scb);
  if ((flags & set) != set || (flags & clear)) ChangeFlags(scb, set, clear);
}

inline void SetFlags(HttpScb* scb, std::uint32_t bits) { ChangeFlags(scb, bits, 0); }
inline void ClearFlags(HttpScb* scb, std::uint32_t bits) { ChangeFlags(scb, 0, bits); }

}  // namespace kestrel::pagesift
