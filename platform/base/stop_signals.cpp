/*
 * Blocks SIGTERM and SIGINT so sigwait can collect them; construct before starting threads, which
 * inherit the mask.
 */
#include "base/stop_signals.h"

#include <pthread.h>

namespace kestrel::base {

StopSignals::StopSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGTERM);
  sigaddset(&set_, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

int StopSignals::Wait() const {
  int signal_number = 0;
  sigwait(&set_, &signal_number);
  return signal_number;
}

}  // namespace kestrel::base
