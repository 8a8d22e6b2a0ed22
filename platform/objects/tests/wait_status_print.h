// Readable test output for wait results.
#pragma once
#include <ostream>

#include "objects/wait_result.h"

namespace kestrel::obj {

// Lives in the namespace of WaitStatus so that gtest finds it. Each case returns, so only a value
// outside the enum reaches the numeric form at the end.
inline void PrintTo(WaitStatus status, std::ostream* os) {
  switch (status) {
    case WaitStatus::kSignaled: *os << "kSignaled"; return;
    case WaitStatus::kAbandoned: *os << "kAbandoned"; return;
    case WaitStatus::kTimeout: *os << "kTimeout"; return;
    case WaitStatus::kFailed: *os << "kFailed"; return;
  }
  *os << "WaitStatus(" << static_cast<int>(status) << ")";
}

}  // namespace kestrel::obj
