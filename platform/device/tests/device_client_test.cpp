/*
 * Tests that handlers see the right client number and that closed handlers hear of closed
 * connections. The fixture registers a handler that returns CurrentClient() as its output, and a
 * watcher that records notifications in a log. One test goes through real connections and the
 * running server, the other calls the router directly. Notifications may come from the server's
 * worker threads, so the log is locked and can wait for a count.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "device/device_connection.h"
#include "device/tests/device_fixture.h"

namespace kestrel::device::test {
namespace {

// The high half of kWhoAmI must equal this type, or the router finds no handler for it.
constexpr std::uint16_t kClientType = 0x7003;
constexpr std::uint32_t kWhoAmI = 0x70032003;  // -> the CurrentClient() of the handler, 8 bytes

bool WhoAmI(std::uint32_t, const void*, std::uint32_t, void* output, std::uint32_t output_size,
            std::uint32_t* returned) {
  const ClientId client = CurrentClient();
  if (output_size < sizeof(client)) return false;
  std::memcpy(output, &client, sizeof(client));
  *returned = sizeof(client);
  return true;
}

// Collects the closed notifications that the server's workers deliver.
class ClosedLog {
 public:
  void Add(ClientId client) {
    std::lock_guard guard(lock_);
    closed_.push_back(client);
    changed_.notify_all();
  }
  // The notifications once there are at least n (a generous wait: the
  // server's worker reports the close after it sees the end of the stream).
  std::vector<ClientId> AtLeast(std::size_t n) {
    std::unique_lock guard(lock_);
    // After five seconds the shorter list is returned, so a missing notification fails the
    // caller's comparison and does not hang the test.
    changed_.wait_for(guard, std::chrono::seconds(5), [&] { return closed_.size() >= n; });
    return closed_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<ClientId> closed_;
};

class DeviceClientTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(router_.Register(kClientType, WhoAmI));
    watch_ = router_.WatchClosed([this](ClientId client) { log_.Add(client); });
  }
  // The watcher captures this fixture and writes to log_, so it must be gone before log_ is
  // destroyed.
  void TearDown() override { router_.UnwatchClosed(watch_); }

  ClientId Ask(DeviceConnection& conn) {
    bool success = false;
    std::uint32_t returned = 0;
    ClientId client = 0;
    EXPECT_EQ(conn.Request(kWhoAmI, nullptr, 0, &client, sizeof(client), &success, &returned), Exchange::kAnswered);
    EXPECT_TRUE(success);
    return client;
  }

  ClosedLog log_;
  std::uint64_t watch_ = 0;
};

TEST_F(DeviceClientTest, EachConnectionIsItsOwnClientAndItsCloseIsReported) {
  DeviceConnection first, second;
  ASSERT_TRUE(first.Open(socket_));
  ASSERT_TRUE(second.Open(socket_));
  const ClientId a = Ask(first);
  const ClientId b = Ask(second);
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(Ask(first), a) << "a connection keeps its number";

  second.Close();
  // Waiting for b here, before the server stops, fixes the order {b, a} checked at the end.
  EXPECT_EQ(log_.AtLeast(1), std::vector<ClientId>{b});
  EXPECT_EQ(Ask(first), a) << "the other connection goes on";

  // Stopping the server closes the rest and reports them too.
  server_.Stop();
  EXPECT_EQ(log_.AtLeast(2), (std::vector<ClientId>{b, a}));
}

TEST_F(DeviceClientTest, ADirectDispatchHasNoClientAndAnUnwatchedHandlerHearsNothing) {
  // Not 0, so the check below proves that the handler wrote the 0.
  ClientId client = 99;
  std::uint32_t returned = 0;
  ASSERT_TRUE(router_.Dispatch(kWhoAmI, nullptr, 0, &client, sizeof(client), &returned));
  EXPECT_EQ(client, 0u);
  ASSERT_EQ(router_.DispatchFrom({42, true}, kWhoAmI, nullptr, 0, &client, sizeof(client), &returned), err::kSuccess);
  EXPECT_EQ(client, 42u);
  EXPECT_EQ(CurrentClient(), 0u) << "the client does not outlast the call";

  ClosedLog second_log;
  const std::uint64_t second = router_.WatchClosed([&](ClientId c) { second_log.Add(c); });
  router_.UnwatchClosed(second);
  router_.NotifyClosed(7);
  EXPECT_EQ(log_.AtLeast(1), std::vector<ClientId>{7});
  // NotifyClosed calls the handlers on this thread, so an unwanted entry would already be there
  // and waiting for 0 is enough.
  EXPECT_TRUE(second_log.AtLeast(0).empty());
}

}  // namespace
}  // namespace kestrel::device::test
