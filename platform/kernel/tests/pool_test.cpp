/*
 * Checks the pool's fault injection, its counters and the blocks it returns. A helper makes a run
 * of allocations and reports which indices failed, and the injection cases compare that set with
 * the expected one after arming faults in sequence. Faults count allocations from the moment of
 * arming, so nothing may allocate from the pool between arming and the measured run. Counters are
 * read before and after and compared as differences.
 */
#include "kernel/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace kestrel::kern {
namespace {

constexpr std::uint32_t kTag = 0x74736554;  // "Test"

// Every case leaves the pool as it found it, also when an expectation fails.
class Pool : public ::testing::Test {
 protected:
  void TearDown() override { ClearAllocationFaults(); }
};

// Makes count allocations; returns the indices that failed and frees the rest.
std::set<int> FailedIndices(int count) {
  std::set<int> failed;
  std::vector<void*> blocks;
  for (int i = 0; i < count; ++i) {
    void* block = PoolAllocate(16, kTag);
    if (block) {
      blocks.push_back(block);
    } else {
      failed.insert(i);
    }
  }
  for (void* block : blocks) PoolFree(block);
  return failed;
}

enum class Arm { kNth, kEvery, kClear };

// n matters only for kNth; the other two kinds leave it at 0.
struct Arming {
  Arm arm;
  std::uint64_t n = 0;
};

struct InjectionCase {
  const char* name;
  std::vector<Arming> arming;
  int allocations;
  std::set<int> failing;
};

TEST_F(Pool, InjectedFailuresHitExactlyTheChosenAllocations) {
  // Arming counts from 1 and indices from 0, so the 7th allocation from now is index 6. Arming the
  // 2nd and then the 4th, with no allocation between, leaves only index 3 failing.
  const InjectionCase cases[] = {
      {"the 1st from now", {{Arm::kNth, 1}}, 4, {0}},
      {"the 2nd from now", {{Arm::kNth, 2}}, 4, {1}},
      {"the 7th from now", {{Arm::kNth, 7}}, 10, {6}},
      {"n = 0 injects nothing", {{Arm::kNth, 0}}, 3, {}},
      {"a later Nth replaces an earlier one", {{Arm::kNth, 2}, {Arm::kNth, 4}}, 6, {3}},
      {"clearing cancels a pending Nth", {{Arm::kNth, 2}, {Arm::kClear}}, 4, {}},
      {"every allocation", {{Arm::kEvery}}, 5, {0, 1, 2, 3, 4}},
      {"every, then cleared", {{Arm::kEvery}, {Arm::kClear}}, 3, {}},
      {"an Nth replaces every", {{Arm::kEvery}, {Arm::kNth, 2}}, 4, {1}},
  };
  for (const auto& c : cases) {
    for (const auto& a : c.arming) {
      switch (a.arm) {
        case Arm::kNth:
          FailNthAllocation(a.n);
          break;
        case Arm::kEvery:
          FailAllAllocations();
          break;
        case Arm::kClear:
          ClearAllocationFaults();
          break;
      }
    }
    const PoolCounters before = PoolStats();
    EXPECT_EQ(FailedIndices(c.allocations), c.failing) << c.name;
    const PoolCounters after = PoolStats();
    EXPECT_EQ(after.failed_allocations - before.failed_allocations, c.failing.size()) << c.name;
    // Only successful allocations are counted in total_allocations: four requests with one
    // injected failure raise it by 3 and failed_allocations by 1.
    EXPECT_EQ(after.total_allocations - before.total_allocations, c.allocations - c.failing.size()) << c.name;
    // Resets before the next row, so a fault still armed, such as fail-every, cannot reach into
    // it.
    ClearAllocationFaults();
  }
}

TEST_F(Pool, EveryAllocationFailsUntilCleared) {
  FailAllAllocations();
  EXPECT_EQ(FailedIndices(100).size(), 100u);
  ClearAllocationFaults();
  EXPECT_TRUE(FailedIndices(3).empty());
}

TEST_F(Pool, NthFailureAmongConcurrentAllocatorsFailsOnlyOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  // The threads make 8 * 500 = 4000 allocations together, well past the 1234th, so the failure is
  // certain to come due. Which thread meets it is left open; the sum must be 1.
  FailNthAllocation(1234);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] { failures.fetch_add(static_cast<int>(FailedIndices(kRounds).size())); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 1);
}

// A module's teardown that may forget a block, reached through the
// allocator's plain-function form as the service table gives it.
struct Services {
  PoolAllocateFn allocate;
  PoolFreeFn free;
};

// Returns the forgotten block, so the test can tidy up after counting.
void* UseBlocks(const Services& services, bool forget_one) {
  void* a = services.allocate(100, kTag);
  void* b = services.allocate(200, kTag);
  services.free(a);
  if (forget_one) return b;
  services.free(b);
  return nullptr;
}

TEST_F(Pool, CountersShowALeak) {
  const Services services{&PoolAllocate, &PoolFree};
  struct {
    bool forget_one;
    std::int64_t live_delta;
  } const cases[] = {{false, 0}, {true, 1}};
  for (const auto& c : cases) {
    const PoolCounters before = PoolStats();
    void* forgotten = UseBlocks(services, c.forget_one);
    const PoolCounters after = PoolStats();
    EXPECT_EQ(after.live_blocks - before.live_blocks, c.live_delta) << "forget_one " << c.forget_one;
    // Both runs allocate twice, leak or not; only live_blocks tells them apart.
    EXPECT_EQ(after.total_allocations - before.total_allocations, 2u);
    // Null in the run without a leak, which PoolFree accepts. Freeing the leaked block here also
    // gives the next run a level start.
    PoolFree(forgotten);
  }
}

TEST_F(Pool, BlocksAreAlignedUsableAndDistinctForEverySize) {
  const PoolCounters before = PoolStats();
  std::vector<void*> blocks;
  // Size 0 must still give a real block of its own, not null and not one shared with another size.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{24}, std::size_t{4096}}) {
    void* block = PoolAllocate(size, kTag);
    ASSERT_NE(block, nullptr) << "size " << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u) << "size " << size;
    std::memset(block, 0xA5, size);
    blocks.push_back(block);
  }
  // The set drops duplicates, so equal sizes mean that no two live blocks have the same address.
  EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
  EXPECT_EQ(PoolStats().live_blocks - before.live_blocks, 4);
  for (void* block : blocks) PoolFree(block);
  PoolFree(nullptr);
  EXPECT_EQ(PoolStats().live_blocks, before.live_blocks);
}

}  // namespace
}  // namespace kestrel::kern
