/*
 * Checks the Interlocked functions first on one thread and then under contention. One table of
 * operations, built per word type, is run by two typed tests through a shared dispatcher, once on
 * std::atomic words and once on plain words inside a record. Both the returned value and the value
 * left in the word are compared, because the two differ for exchanges. Pointer words get their own
 * tests, with function and data pointers. The contention tests release their threads through a
 * common start flag and read the final word only after joining them.
 */
#include "kernel/interlocked.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::kern {
namespace {

enum class Op { kIncrement, kDecrement, kAdd, kExchange, kCompareExchange };

// One operation on one starting value: result is what the call returns, stored is what the word
// holds afterwards. Increment, decrement and add return the new value, so the two match; exchange
// and compare-exchange return the old one, so exchanging 9 into 7 has result 7 and stored 9.
// Operands an operation does not use are 0 in the table.
template <class T>
struct Case {
  const char* name;
  Op op;
  T initial;
  T operand;    // Add, Exchange, CompareExchange
  T comparand;  // CompareExchange
  T result;
  T stored;
};

template <class T>
std::vector<Case<T>> Cases() {
  constexpr T kMax = std::numeric_limits<T>::max();
  constexpr T kMin = std::numeric_limits<T>::min();
  // For an unsigned T this is the maximum minus one, so 5 plus static_cast<T>(-7) must give
  // 4294967294 in a 32-bit unsigned word and -2 in a signed one.
  const T kMinusTwo = static_cast<T>(-2);
  // The wrap rows hold for signed and unsigned words alike: kMax plus 2 is kMin + 1, which is 1
  // for unsigned types and -2147483647 for a 32-bit signed one.
  return {
      {"increment returns the new value", Op::kIncrement, 41, 0, 0, 42, 42},
      {"increment wraps at the top", Op::kIncrement, kMax, 0, 0, kMin, kMin},
      {"decrement returns the new value", Op::kDecrement, 1, 0, 0, 0, 0},
      {"decrement wraps at the bottom", Op::kDecrement, kMin, 0, 0, kMax, kMax},
      {"add returns the new value", Op::kAdd, 1000, 24, 0, 1024, 1024},
      {"add wraps at the top", Op::kAdd, kMax, 2, 0, static_cast<T>(kMin + 1), static_cast<T>(kMin + 1)},
      {"add of a negative value", Op::kAdd, 5, static_cast<T>(-7), 0, kMinusTwo, kMinusTwo},
      {"exchange returns the old value", Op::kExchange, 7, 9, 0, 7, 9},
      {"compare-exchange stores on a match", Op::kCompareExchange, 7, 9, 7, 7, 9},
      {"compare-exchange keeps on a mismatch", Op::kCompareExchange, 7, 9, 8, 7, 7},
  };
}

// word is a std::atomic<T>& or the address of a plain T.
template <class T, class Word>
T Apply(Word&& word, const Case<T>& c) {
  // Word is a forwarding reference, so an atomic, which cannot be copied, is passed on as an
  // lvalue, while an address selects the plain-word form.
  switch (c.op) {
    case Op::kIncrement:
      return InterlockedIncrement(word);
    case Op::kDecrement:
      return InterlockedDecrement(word);
    case Op::kAdd:
      return InterlockedAdd(word, c.operand);
    case Op::kExchange:
      return InterlockedExchange(word, c.operand);
    case Op::kCompareExchange:
      // The new value comes before the expected one, the reverse of std::atomic's
      // compare_exchange. With 7 in the word, operand 9 and comparand 8, nothing is stored and 7
      // comes back.
      return InterlockedCompareExchange(word, c.operand, c.comparand);
  }
  return T{};
}

template <class T>
class InterlockedInt : public ::testing::Test {};

// 32-bit words, signed and not, and pointer-sized ones.
using Words = ::testing::Types<std::int32_t, std::uint32_t, std::intptr_t, std::uintptr_t>;
TYPED_TEST_SUITE(InterlockedInt, Words);

TYPED_TEST(InterlockedInt, OnAtomicWords) {
  using T = TypeParam;
  for (const auto& c : Cases<T>()) {
    std::atomic<T> word{c.initial};
    EXPECT_EQ(Apply<T>(word, c), c.result) << c.name;
    EXPECT_EQ(InterlockedRead(word), c.stored) << c.name;
  }
}

TYPED_TEST(InterlockedInt, OnPlainWordsOfARecordTouchOnlyThatWord) {
  using T = TypeParam;
  // All three members have the same type, so the neighbours lie directly against the word with no
  // padding, and a store wider than T would run into one of them.
  struct Record {
    T before;
    T word;
    T after;
  };
  const T kGuard = static_cast<T>(0x5A5A5A5A);
  for (const auto& c : Cases<T>()) {
    Record record{kGuard, c.initial, kGuard};
    EXPECT_EQ(Apply<T>(&record.word, c), c.result) << c.name;
    EXPECT_EQ(InterlockedRead(&record.word), c.stored) << c.name;
    EXPECT_EQ(record.before, kGuard) << c.name;
    EXPECT_EQ(record.after, kGuard) << c.name;
  }
}

int Original(int x) { return x; }
int Replacement(int x) { return -x; }

TEST(InterlockedPointer, ExchangeAndCompareExchangeSwapEntryPoints) {
  using Entry = int (*)(int);
  struct Binding {
    Entry send;
  } binding{&Original};

  Entry saved = InterlockedExchange(&binding.send, &Replacement);
  EXPECT_EQ(saved, &Original);
  EXPECT_EQ(binding.send(3), -3);

  // Restoring succeeds only while the entry point is still ours.
  EXPECT_EQ(InterlockedCompareExchange(&binding.send, saved, &Original), &Replacement);
  EXPECT_EQ(InterlockedRead(&binding.send), &Replacement);
  // The attempt above expected &Original while the word held &Replacement, so it changed nothing;
  // this one expects what is there and puts the saved entry back. Both return &Replacement, so
  // only the read after each tells them apart.
  EXPECT_EQ(InterlockedCompareExchange(&binding.send, saved, &Replacement), &Replacement);
  EXPECT_EQ(InterlockedRead(&binding.send), &Original);
}

TEST(InterlockedPointer, DataPointersOnBothForms) {
  int a = 0;
  int b = 0;
  std::atomic<int*> atomic_word{&a};
  int* plain_word = nullptr;

  EXPECT_EQ(InterlockedExchange(atomic_word, &b), &a);
  EXPECT_EQ(InterlockedCompareExchange(atomic_word, nullptr, &a), &b) << "mismatch keeps &b";
  EXPECT_EQ(InterlockedRead(atomic_word), &b);

  EXPECT_EQ(InterlockedCompareExchange(&plain_word, &a, nullptr), nullptr);
  EXPECT_EQ(InterlockedRead(&plain_word), &a);
  EXPECT_EQ(InterlockedExchange(&plain_word, nullptr), &a);
  EXPECT_EQ(InterlockedRead(&plain_word), nullptr);
}

constexpr int kThreads = 8;

// Run body(thread index) on kThreads threads started together.
template <class Body>
void RunTogether(Body body) {
  // Holds the threads back until all are created; otherwise the first could finish its rounds
  // before the last one starts. It may live on this stack frame because the joins below end before
  // it goes away.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because t changes while the threads are starting.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      body(t);
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();
}

TEST(InterlockedConcurrency, IncrementHandsEveryThreadDistinctNewValues) {
  constexpr int kRounds = 5000;
  std::int32_t counter = 0;
  // One slot for each value the counter should pass through, 1 to 40000, with value v at index v -
  // 1.
  std::vector<std::atomic<int>> times_returned(kThreads * kRounds);
  RunTogether([&](int) {
    for (int r = 0; r < kRounds; ++r) {
      const std::int32_t now = InterlockedIncrement(&counter);
      // The range check keeps a wrong return value from writing outside the vector; such a value
      // still shows up, as a slot that was never counted.
      if (now >= 1 && now <= kThreads * kRounds) times_returned[now - 1].fetch_add(1);
    }
  });
  EXPECT_EQ(InterlockedRead(&counter), kThreads * kRounds);
  int wrong = 0;
  for (auto& n : times_returned) wrong += n.load() != 1;
  EXPECT_EQ(wrong, 0) << "values returned twice or never";
}

TEST(InterlockedConcurrency, AddAndDecrementBalanceOnOneWord) {
  constexpr int kRounds = 5000;
  // Each round adds 3 and takes 1 away, so 8 threads with 5000 rounds add 80000. The start is 256
  // below the wrap, which leaves 79744 at the end.
  std::atomic<std::uint32_t> bytes{0xFFFFFF00u};  // wraps during the run
  RunTogether([&](int) {
    for (int r = 0; r < kRounds; ++r) {
      InterlockedAdd(bytes, 3u);
      InterlockedDecrement(bytes);
    }
  });
  EXPECT_EQ(InterlockedRead(bytes), static_cast<std::uint32_t>(0xFFFFFF00u + 2u * kThreads * kRounds));
}

TEST(InterlockedConcurrency, CompareExchangeLetsExactlyOneThreadChangeAState) {
  constexpr std::uint32_t kIdle = 0;
  constexpr std::uint32_t kAttaching = 0x888;
  for (int round = 0; round < 50; ++round) {
    std::uint32_t state = kIdle;
    std::atomic<int> winners{0};
    RunTogether([&](int) {
      // The call returns the old value, so getting kIdle back means this thread made the change;
      // later threads get kAttaching.
      if (InterlockedCompareExchange(&state, kAttaching, kIdle) == kIdle) winners.fetch_add(1);
    });
    ASSERT_EQ(winners.load(), 1) << "round " << round;
    EXPECT_EQ(InterlockedRead(&state), kAttaching);
  }
}

}  // namespace
}  // namespace kestrel::kern
