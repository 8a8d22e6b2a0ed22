// A resolver for the proxy tests that holds every lookup of one name until
// the test lets them go, and sends every name to one loopback port.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "vexdrv/proxy/proxy_config.h"

namespace kestrel::vexdrv::proxy::test {

class HeldResolver {
 public:
  HeldResolver(std::string held_name, std::uint16_t port) : held_name_(std::move(held_name)), port_(port) {}
  // Lets every held lookup go; must come before the pool that runs them ends.
  ~HeldResolver() { Release(); }

  // Refers to this object, which must outlive its use.
  Resolver resolver() {
    return [this](const std::string& host, std::uint16_t, sockaddr_storage* address, socklen_t* length) {
      if (host == held_name_) {
        std::unique_lock guard(lock_);
        ++held_;
        changed_.notify_all();
        changed_.wait(guard, [this] { return released_; });
      }
      return ResolveHost("127.0.0.1", port_, address, length);
    };
  }

  // Waits until `count` lookups of the held name have begun.
  void WaitHeld(int count) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return held_ >= count; });
  }

  void Release() {
    std::lock_guard guard(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const std::string held_name_;
  const std::uint16_t port_;
  std::mutex lock_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

}  // namespace kestrel::vexdrv::proxy::test
