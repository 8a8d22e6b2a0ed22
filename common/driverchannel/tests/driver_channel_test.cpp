/*
 * Runs the channel's functions against device servers started in the test process on the control
 * device's own socket path. A request travels through the process-wide handle to a server, whose
 * router picks the handler by device type; what the handler recorded or echoed is then compared
 * with what the caller got back. The handle outlives a single test, so the fixture closes it
 * around each one, and the restart cases depend on the order in which servers stop and start while
 * it is kept.
 */
#include "driverchannel/driver_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/device_name.h"
#include "device/device_router.h"
#include "device/device_server.h"
#include "device/tests/device_fixture.h"
#include "driverchannel/control_codes.h"
#include "testsupport/temp_root.h"

namespace kestrel::driver {
namespace {

struct Seen {
  std::uint32_t code;
  std::string input;  // the input bytes, or empty for a plain value
  std::uint32_t input_length;
  std::uint32_t output_size;
};

// Stands in for the core daemon and the HTTP filter: records every request
// and answers with `answer_word` in the first output word.
class FakeDaemon {
 public:
  FakeDaemon() {
    for (std::uint16_t type : {kDeviceCore, kDeviceHttpFilter}) {
      router_.Register(type, [this](std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                                    std::uint32_t output_size, std::uint32_t* returned) {
        std::lock_guard lock(lock_);
        // With input_length 0 the pointer may be a plain value, so it is not read. Otherwise the
        // bytes are copied, because the record is looked at after the request has ended.
        seen_.push_back({code,
                         input_length ? std::string(static_cast<const char*>(input), input_length) : std::string(),
                         input_length, output_size});
        if (output_size >= 4) {
          std::memcpy(output, &answer_word_, 4);
          *returned = 4;
        }
        return code != kCodeHttpReloadPorts;  // one code that fails, to see failures pass through
      });
    }
  }

  bool Start() { return server_.Start(device::DeviceSocketPath(kDeviceName)) == err::kSuccess; }
  void Stop() { server_.Stop(); }

  std::vector<Seen> TakeSeen() {
    std::lock_guard lock(lock_);
    return std::exchange(seen_, {});
  }
  // Set it before Start: the handler reads it under the lock, but the tests write it without.
  std::uint32_t answer_word_ = 0;

 private:
  std::mutex lock_;
  std::vector<Seen> seen_;
  device::DeviceRouter router_;
  // Declared last, so it is destroyed first, while the router it refers to and the record its
  // handlers fill still exist.
  device::DeviceServer server_{router_};
};

// Each case starts and ends with the process-wide handle closed.
class DriverChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { DriverClose(); }
  void TearDown() override { DriverClose(); }
  test::TempRoot root_;
};

struct WrapperCase {
  const char* name;
  std::function<std::uint32_t()> call;  // the wrapper's result as a number
  std::uint32_t code;
  std::string input;
  std::uint32_t output_size;
};

// The request each wrapper must produce. HttpReloadPorts is left out because the fake daemon fails
// that code. Inputs with zero bytes are built with an explicit length, as a plain literal would
// end at the first zero.
const std::vector<WrapperCase>& Wrappers() {
  static const std::vector<WrapperCase> cases = {
      {"DriverFiltersPresent", [] { return DriverFiltersPresent(); }, kCodeFiltersPresent, "", 4},
      {"DriverEnabled", [] { return DriverEnabled(); }, kCodeFilteringEnabled, "", 4},
      {"DriverSetEnabled(1)", [] { return std::uint32_t{DriverSetEnabled(1)}; }, kCodeSetFilteringEnabled,
       std::string("\x01\0\0\0", 4), 0},
      {"DriverSetEnabled(0)", [] { return std::uint32_t{DriverSetEnabled(0)}; }, kCodeSetFilteringEnabled,
       std::string(4, '\0'), 0},
      {"DriverLoadFilters", [] { return std::uint32_t{DriverLoadFilters()}; }, kCodeLoadFilters,
       std::string("ALL\0", 4), 0},
      {"DriverUnloadFilters", [] { return std::uint32_t{DriverUnloadFilters()}; }, kCodeUnloadFilters,
       std::string("ALL\0", 4), 0},
      {"HttpReloadSettings", [] { return std::uint32_t{HttpReloadSettings()}; }, kCodeHttpReloadSettings, "", 0},
      {"HttpReloadBlockLists", [] { return std::uint32_t{HttpReloadBlockLists()}; }, kCodeHttpReloadBlockLists, "",
       0},
      {"HttpCookieRuleOf",
       [] {
         // A failed call also gives 0, which is what the run without a daemon expects.
         std::uint32_t rule = 0;
         return HttpCookieRuleOf("www.example.com", &rule) ? rule : 0;
       },
       kCodeHttpCookieRule, "www.example.com", 4},
  };
  return cases;
}

TEST_F(DriverChannelTest, WithoutTheDaemonEveryWrapperFailsQuietlyThenWorksOnceItRuns) {
  testing::internal::CaptureStderr();
  // Starts nonzero, so the 0 checked below shows that the failed request itself cleared it.
  std::uint32_t returned = 7;
  EXPECT_FALSE(DriverRequest(kCodeCoreVersion, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(returned, 0u);
  for (const auto& c : Wrappers()) EXPECT_EQ(c.call(), 0u) << c.name;
  EXPECT_FALSE(HttpReloadPorts());
  EXPECT_EQ(DriverLastError(), err::kFileNotFound) << "no daemon";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  FakeDaemon daemon;
  // 2 differs from the 1 of a successful command, so a query that returned its success instead of
  // the word would be noticed.
  daemon.answer_word_ = 2;
  ASSERT_TRUE(daemon.Start());
  for (const auto& c : Wrappers()) {
    // Queries give the daemon's word, commands their success, the cookie rule the word.
    EXPECT_EQ(c.call(), c.output_size == 4 ? 2u : 1u) << c.name;
    // Taking the record empties it, so a size of 1 means that this wrapper sent exactly one
    // request.
    std::vector<Seen> seen = daemon.TakeSeen();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].code, c.code) << c.name;
    EXPECT_EQ(seen[0].input, c.input) << c.name;
    EXPECT_EQ(seen[0].input_length, c.input.size()) << c.name;
    EXPECT_EQ(seen[0].output_size, c.output_size) << c.name;
    EXPECT_EQ(DriverLastError(), err::kSuccess) << c.name;
  }
  EXPECT_FALSE(HttpReloadPorts()) << "a failed request is a failure";
  EXPECT_EQ(DriverLastError(), err::kGenFailure);
  // The error is the calling thread's own.
  std::thread([] {
    // Succeeds over the same shared handle, yet must leave the kGenFailure of the main thread in
    // place.
    EXPECT_TRUE(DriverSetEnabled(1));
    EXPECT_EQ(DriverLastError(), err::kSuccess);
  }).join();
  EXPECT_EQ(DriverLastError(), err::kGenFailure);
}

// Each daemon answers with a different word (1, 5, 6), which tells which of them served the
// request.
TEST_F(DriverChannelTest, KeptHandleSurvivesARestartOfTheDaemon) {
  FakeDaemon first;
  first.answer_word_ = 1;
  ASSERT_TRUE(first.Start());
  EXPECT_EQ(DriverEnabled(), 1u);
  first.Stop();

  // Down: the stale handle is dropped and the request fails.
  EXPECT_EQ(DriverEnabled(), 0u);

  FakeDaemon second;
  second.answer_word_ = 5;
  ASSERT_TRUE(second.Start());
  EXPECT_EQ(DriverEnabled(), 5u);
  second.Stop();

  // Restarted while the handle was kept: the first request is sent again, once.
  FakeDaemon third;
  third.answer_word_ = 6;
  ASSERT_TRUE(third.Start());
  // The kept stream still belongs to the second daemon. It breaks before any answer, so RequestOn
  // opens a new one and sends again; the third daemon sees only that second try.
  EXPECT_EQ(DriverFiltersPresent(), 6u);
  EXPECT_EQ(third.TakeSeen().size(), 1u);
}

TEST_F(DriverChannelTest, RequestIsNotResentOnceAnAnswerBegan) {
  {
    FakeDaemon daemon;
    ASSERT_TRUE(daemon.Start());
    EXPECT_TRUE(DriverSetEnabled(1));  // the handle is now kept
  }
  device::test::HalfAnsweringDevice device(device::DeviceSocketPath(kDeviceName));
  ASSERT_TRUE(device.ok());
  // Served from a thread of its own, since the request below blocks until the device has reacted.
  std::thread server([&] { device.ServeOne(); });
  // The first try breaks on the stream kept from the ended daemon, and the second reaches this
  // device. By then the stream no longer counts as kept, so its failure ends the loop.
  EXPECT_FALSE(DriverSetEnabled(1));
  // Joined before the count is read, so the count is final.
  server.join();
  EXPECT_EQ(device.requests(), 1);
}

TEST_F(DriverChannelTest, ThreadsShareTheHandleWithoutMixingRequests) {
  device::DeviceRouter router;
  // Echoes the input as the output, so every thread can check its own answer.
  router.Register(kDeviceCore, [](std::uint32_t, const void* input, std::uint32_t input_length, void* output,
                                  std::uint32_t output_size, std::uint32_t* returned) {
    *returned = std::min(input_length, output_size);
    std::memcpy(output, input, *returned);
    return true;
  });
  device::DeviceServer server(router);
  ASSERT_EQ(server.Start(device::DeviceSocketPath(kDeviceName)), err::kSuccess);

  constexpr int kThreads = 8, kRounds = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRounds; ++i) {
        // The text is unique to thread and round, such as "thread 3 round 17", so an answer meant
        // for another request cannot match.
        const std::string text = "thread " + std::to_string(t) + " round " + std::to_string(i);
        std::string out(text.size(), '\0');
        std::uint32_t returned = 0;
        if (!DriverRequest(kCodeCoreVersion, text.data(), static_cast<std::uint32_t>(text.size()), out.data(),
                           static_cast<std::uint32_t>(out.size()), &returned) ||
            returned != text.size() || out != text)
          ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace kestrel::driver
