// SIGTERM and SIGINT as a daemon's order to stop: blocked in the calling
// thread, and so in every thread it starts afterwards, then waited for.
#pragma once
#include <signal.h>

namespace kestrel::base {

class StopSignals {
 public:
  // Call before any thread starts.
  StopSignals();
  // Returns the signal that arrived.
  int Wait() const;

 private:
  sigset_t set_;
};

}  // namespace kestrel::base
