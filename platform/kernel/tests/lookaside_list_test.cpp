/*
 * Checks a list that keeps a limited number of freed pool blocks and hands them out again. The
 * pool's own counters are the measure: live_blocks includes blocks the list keeps, and
 * total_allocations stays put while a kept block is served. The cases cover reuse, the depth
 * limit, injected pool failures, blocks still out at destruction and concurrent use. Counters are
 * compared as differences from a snapshot taken earlier in the same test.
 */
#include "kernel/lookaside_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "kernel/asan_poison.h"
#include "kernel/pool.h"

namespace kestrel::kern {
namespace {

constexpr std::uint32_t kTag = 0x6B6F6F4C;  // "Look"

class LookasideList : public ::testing::Test {
 protected:
  // An armed fault would outlast the test that set it and make allocations fail in the next one.
  void TearDown() override { ClearAllocationFaults(); }
};

using List = kern::LookasideList;

TEST_F(LookasideList, FreedBlockIsHandedOutAgainWithoutThePool) {
  List list(48, kTag, 4);
  void* block = list.Allocate();
  ASSERT_NE(block, nullptr);
  list.Free(block);
  const PoolCounters before = PoolStats();
  EXPECT_EQ(list.Allocate(), block);
  EXPECT_EQ(PoolStats().total_allocations, before.total_allocations);
  list.Free(block);
}

struct DepthCase {
  std::size_t block_size;
  std::uint16_t depth;
};

TEST_F(LookasideList, KeepsAtMostDepthBlocksAndGivesThemBackOnDestruction) {
  // A block smaller than a pointer still has room for the list's link.
  const DepthCase cases[] = {{64, 0}, {64, 1}, {64, 4}, {1, 4}, {512, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.block_size << ", depth " << c.depth);
    const PoolCounters start = PoolStats();
    {
      // For depth 4, seven blocks go out and all are freed: four stay in the list and three return
      // to the pool, so live_blocks is 4 above the start. The inner scope destroys the list before
      // the final count.
      List list(c.block_size, kTag, c.depth);
      std::vector<void*> blocks;
      for (int i = 0; i < c.depth + 3; ++i) {
        void* block = list.Allocate();
        ASSERT_NE(block, nullptr);
        // Overwrites every requested byte, so the list cannot rely on anything it left in a block
        // while the caller owns it.
        std::memset(block, 0xC3, c.block_size);
        blocks.push_back(block);
      }
      for (void* block : blocks) list.Free(block);
      EXPECT_EQ(PoolStats().live_blocks - start.live_blocks, c.depth) << "only depth blocks are kept";

      const PoolCounters kept = PoolStats();
      // The old pointers are stale after the frees above, so the slots are refilled with whatever
      // blocks the list now hands out.
      for (int i = 0; i < c.depth; ++i) blocks[i] = list.Allocate();
      EXPECT_EQ(PoolStats().total_allocations, kept.total_allocations) << "kept blocks served first";
      void* fresh = list.Allocate();
      EXPECT_EQ(PoolStats().total_allocations, kept.total_allocations + 1) << "then the pool";
      list.Free(fresh);
      for (int i = 0; i < c.depth; ++i) list.Free(blocks[i]);
    }
    EXPECT_EQ(PoolStats().live_blocks, start.live_blocks);
  }
}

TEST_F(LookasideList, PoolFailurePassesThroughOnlyWhenNothingIsKept) {
  List list(32, kTag, 2);

  FailNthAllocation(1);
  // Nothing has been freed into the list yet, so this request reaches the pool and uses up the
  // injected failure.
  EXPECT_EQ(list.Allocate(), nullptr) << "empty list asks the pool";
  void* block = list.Allocate();
  EXPECT_NE(block, nullptr) << "a one-shot failure is spent";

  list.Free(block);
  FailAllAllocations();
  EXPECT_EQ(list.Allocate(), block) << "a kept block needs no pool";
  EXPECT_EQ(list.Allocate(), nullptr);
  ClearAllocationFaults();
  list.Free(block);
}

TEST_F(LookasideList, BlocksStillOutAtDestructionShowAsLeaks) {
  const PoolCounters start = PoolStats();
  void* forgotten = nullptr;
  {
    List list(32, kTag, 4);
    forgotten = list.Allocate();
    // This second block goes back into the list and is released by the destructor, so only the
    // forgotten one remains in the count.
    list.Free(list.Allocate());
  }
  EXPECT_EQ(PoolStats().live_blocks - start.live_blocks, 1);
  PoolFree(forgotten);
  EXPECT_EQ(PoolStats().live_blocks, start.live_blocks);
}

TEST_F(LookasideList, ConcurrentUsersNeverShareABlock) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  constexpr std::size_t kSize = 64;
  const PoolCounters start = PoolStats();
  std::atomic<int> shared{0};
  {
    List list(kSize, kTag, 4);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; ++r) {
          auto* block = static_cast<unsigned char*>(list.Allocate());
          if (!block) continue;
          // Each thread fills its block with its own index, yields to let others run, and then
          // looks for foreign bytes. If two threads held one block, the later fill would show up
          // in the other's check.
          std::memset(block, t, kSize);
          std::this_thread::yield();
          for (std::size_t i = 0; i < kSize; ++i) {
            if (block[i] != t) {
              shared.fetch_add(1);
              break;
            }
          }
          list.Free(block);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // All blocks are back by now, so whatever is still live is held by the list, at most its depth
    // of 4.
    EXPECT_LE(PoolStats().live_blocks - start.live_blocks, 4);
  }
  EXPECT_EQ(shared.load(), 0);
  EXPECT_EQ(PoolStats().live_blocks, start.live_blocks);
}

#if defined(KESTREL_KERN_ASAN)
// The pointer is volatile so that the store after Free is really performed and the sanitizer gets
// to see it.
TEST_F(LookasideList, TouchingAKeptBlockIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        List list(32, kTag, 4);
        auto* block = static_cast<volatile unsigned char*>(list.Allocate());
        list.Free(const_cast<unsigned char*>(block));
        block[8] = 1;
      },
      "use-after-poison");
}
#endif

}  // namespace
}  // namespace kestrel::kern
