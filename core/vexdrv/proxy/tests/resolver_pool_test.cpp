/*
 * Checks that a pool lookup wakes its owner once the answer is there, that a dropped lookup never
 * does, and that one stuck name leaves the other threads free. HeldResolver keeps "held.test"
 * unresolved until Release, which fixes the order of events without sleeps.
 */
#include "vexdrv/proxy/resolver_pool.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "vexdrv/proxy/tests/held_resolver.h"

namespace kestrel::vexdrv::proxy {
namespace {

std::uint16_t PortOf(const Resolved& answer) {
  return ntohs(reinterpret_cast<const sockaddr_in&>(answer.address).sin_port);
}

TEST(ResolverPool, AnswersWakeTheirLookupAndDroppedLookupsStaySilent) {
  test::HeldResolver held("held.test", 4321);
  std::atomic<int> kept_wakes{0};
  std::atomic<int> dropped_wakes{0};
  // Declared outside the pool's scope, because the answer must still be there to take after the
  // pool has ended.
  std::unique_ptr<Lookup> kept;
  {
    ResolverPool pool(held.resolver(), 2);
    std::unique_ptr<Lookup> dropped = pool.Resolve("held.test", 80, [&] { ++dropped_wakes; });
    kept = pool.Resolve("held.test", 80, [&] { ++kept_wakes; });
    held.WaitHeld(2);  // both are being resolved
    Resolved answer;
    EXPECT_FALSE(kept->Take(&answer));
    dropped.reset();
    held.Release();
    // The pool waits for its lookups in progress as it ends.
  }
  EXPECT_EQ(dropped_wakes, 0);
  EXPECT_EQ(kept_wakes, 1);
  Resolved answer;
  ASSERT_TRUE(kept->Take(&answer));
  EXPECT_TRUE(answer.found);
  EXPECT_EQ(answer.address.ss_family, AF_INET);
  EXPECT_EQ(PortOf(answer), 4321);
}

TEST(ResolverPool, OneHeldNameLeavesTheOtherThreadsAnswering) {
  test::HeldResolver held("held.test", 4321);
  ResolverPool pool(held.resolver(), 2);
  const std::unique_ptr<Lookup> slow = pool.Resolve("held.test", 80, [] {});
  held.WaitHeld(1);
  std::mutex lock;
  std::condition_variable woken;
  bool done = false;
  const std::unique_ptr<Lookup> fast = pool.Resolve("fast.test", 80, [&] {
    std::lock_guard guard(lock);
    done = true;
    woken.notify_all();
  });
  {
    std::unique_lock guard(lock);
    // The condition is tested under the lock, so a wake that comes before the wait is not missed.
    woken.wait(guard, [&] { return done; });
  }
  Resolved answer;
  EXPECT_TRUE(fast->Take(&answer));
  EXPECT_FALSE(slow->Take(&answer));
  // Has to come before the pool is destroyed, which waits for the lookup still held.
  held.Release();
}

}  // namespace
}  // namespace kestrel::vexdrv::proxy
