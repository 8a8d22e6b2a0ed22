// Sequence ranges of a ring, shared by the statistics and the copy.
#pragma once
#include <cstdint>

#include "ring/ring.h"

namespace kestrel::eventlog {

// Whether s lies in [first, last], a range that may wrap past 0xFFFFFFFF.
bool SequenceInRange(const RingStats& stats, std::uint32_t s);

}  // namespace kestrel::eventlog
