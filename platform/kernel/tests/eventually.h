// Waits until a condition that other threads make true holds. The bound only
// turns a hang into a failed expectation; no test depends on how fast it is.
#pragma once
#include <chrono>
#include <thread>

namespace kestrel::kern::test {

template <class Condition>
bool Eventually(Condition done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace kestrel::kern::test
