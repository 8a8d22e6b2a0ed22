/*
 * Checks the hook registration, its delivery path and the packet path count through the public
 * functions alone. Hooks report back through the context pointer given at registration, so each
 * case keeps its record on its own stack. The last case runs delivery and removal on two threads
 * to show that they exclude each other. Registration and count are process-wide, so every case has
 * to leave both as it found them.
 */
#include "iphook/ip_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrel::iphook {
namespace {

struct Seen {
  int calls = 0;
  Datagram last{};
  Verdict answer = Verdict::kForward;
};

Verdict RecordingHook(const Datagram& datagram, void* context) {
  auto* seen = static_cast<Seen*>(context);
  ++seen->calls;
  seen->last = datagram;
  return seen->answer;
}

Verdict OtherHook(const Datagram&, void*) { return Verdict::kDrop; }

// Each case leaves the registration empty for the next.
class IpHookTest : public ::testing::Test {
 protected:
  // At most one of these finds its hook; the kFileNotFound of the other is ignored. BlockingHook
  // is not listed here, so its own case has to remove it.
  void TearDown() override {
    UnregisterIpHook(RecordingHook);
    UnregisterIpHook(OtherHook);
  }
};

TEST_F(IpHookTest, DatagramsReachTheHookAndItsAnswerIsTheVerdict) {
  const std::uint8_t bytes[20] = {0x45};
  const Datagram datagram{bytes, sizeof bytes, Direction::kTransmit, 7};
  EXPECT_EQ(DeliverDatagram(datagram), Verdict::kForward) << "no hook: everything goes on";

  Seen seen;
  ASSERT_EQ(RegisterIpHook(RecordingHook, &seen), err::kSuccess);
  // kDrop shows that the answer comes from the hook, since kForward is also the result without
  // one.
  for (Verdict answer : {Verdict::kDrop, Verdict::kForward}) {
    seen.answer = answer;
    EXPECT_EQ(DeliverDatagram(datagram), answer);
  }
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(seen.last.bytes, bytes);
  EXPECT_EQ(seen.last.length, sizeof bytes);
  EXPECT_EQ(seen.last.direction, Direction::kTransmit);
  EXPECT_EQ(seen.last.interface_index, 7u);

  ASSERT_EQ(UnregisterIpHook(RecordingHook), err::kSuccess);
  EXPECT_EQ(DeliverDatagram(datagram), Verdict::kForward);
  EXPECT_EQ(seen.calls, 2) << "an unregistered hook is not called";
}

TEST_F(IpHookTest, OneHookAtATime) {
  Seen seen;
  EXPECT_EQ(RegisterIpHook(nullptr, nullptr), err::kInvalidParameter);
  ASSERT_EQ(RegisterIpHook(RecordingHook, &seen), err::kSuccess);
  EXPECT_EQ(RegisterIpHook(OtherHook, nullptr), err::kAlreadyExists);
  // The same hook with the same context is refused too: an occupied slot is all that counts.
  EXPECT_EQ(RegisterIpHook(RecordingHook, &seen), err::kAlreadyExists);
  EXPECT_EQ(UnregisterIpHook(OtherHook), err::kFileNotFound) << "only the owner takes it off";
  EXPECT_EQ(UnregisterIpHook(RecordingHook), err::kSuccess);
  EXPECT_EQ(UnregisterIpHook(RecordingHook), err::kFileNotFound);
  EXPECT_EQ(RegisterIpHook(OtherHook, nullptr), err::kSuccess);
}

TEST_F(IpHookTest, AvailabilityFollowsThePacketPathsThatRun) {
  EXPECT_FALSE(IpHookAvailable());
  AnnouncePacketPath(true);
  AnnouncePacketPath(true);
  AnnouncePacketPath(false);
  EXPECT_TRUE(IpHookAvailable()) << "one path still runs";
  AnnouncePacketPath(false);
  EXPECT_FALSE(IpHookAvailable());
  // The count is already 0 and stays there. Were it to reach -1, the next start would only bring
  // it back to 0 and the path would look stopped.
  AnnouncePacketPath(false);
  AnnouncePacketPath(true);
  EXPECT_TRUE(IpHookAvailable()) << "an unpaired stop must not go below zero";
  // Brings the count back to 0, which TearDown does not do.
  AnnouncePacketPath(false);
}

// A hook inside a call when it is unregistered: the call ends before
// UnregisterIpHook returns, so a module may be unloaded right after it.
struct Blocking {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> unregistered{false};
  bool unregistered_while_running = false;
};

Verdict BlockingHook(const Datagram&, void* context) {
  auto* b = static_cast<Blocking*>(context);
  b->entered = true;
  while (!b->release) std::this_thread::yield();
  // Read while DeliverDatagram still holds the shared lock, so true here would mean that
  // UnregisterIpHook returned during the call.
  b->unregistered_while_running = b->unregistered.load();
  return Verdict::kForward;
}

TEST_F(IpHookTest, UnregisterWaitsForTheCallInFlight) {
  Blocking b;
  ASSERT_EQ(RegisterIpHook(BlockingHook, &b), err::kSuccess);
  std::thread delivery([] { DeliverDatagram(Datagram{}); });
  while (!b.entered) std::this_thread::yield();
  // Started only once the hook has been entered; an earlier removal could leave the delivery
  // without a hook, and the wait for entered would never end.
  std::thread remover([&] {
    EXPECT_EQ(UnregisterIpHook(BlockingHook), err::kSuccess);
    b.unregistered = true;
  });
  // Give the remover time to reach the lock; the check holds either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Must come before the joins, because the hook spins until release is set and the remover waits
  // for the hook.
  b.release = true;
  delivery.join();
  remover.join();
  EXPECT_FALSE(b.unregistered_while_running);
  EXPECT_TRUE(b.unregistered);
}

}  // namespace
}  // namespace kestrel::iphook
