// The alert threads on the real control device of an in-process core with
// the test module: a held request's prompt waits for a listener, and notices
// raised through the service table arrive.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "alerts/alert_threads.h"
#include "coredriver/filter_results.h"
#include "device/device_name.h"
#include "device/device_server.h"
#include "driverchannel/control_codes.h"
#include "vexdrv/core_device.h"
#include "vexdrv/core_services.h"
#include "vexdrv/tests/module_fixture.h"

namespace kestrel::vexlog::test {
namespace {

// Runs the alert threads against a real device socket served by the in-process core, and reads the
// outcome from the broker, the fragment map and the data sent to the network. The fixture
// registers the core's control handler and starts the server; each test then starts the threads
// itself, so prompts can be raised before or after a listener exists. Since the threads work
// asynchronously, results are awaited by polling with a pause of one millisecond, up to 5000
// times, plus one last check.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

class CoreSocketTest : public vexdrv::test::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // The handler is registered before the socket opens, so no client can connect and find the
    // core device missing.
    ASSERT_TRUE(harness_.router().Register(driver::kDeviceCore, vexdrv::CoreDeviceControl));
    ASSERT_EQ(server_.Start(device::DeviceSocketPath(driver::kDeviceName)), err::kSuccess);
  }

  AlertSetup MakeSetup() {
    AlertSetup setup;
    setup.idle_poll_ms = 5;
    return setup;
  }

  vexdrv::AlertBroker& broker() { return harness_.core().alerts(); }

  // Uses the router of the inherited harness, which is constructed before this member and
  // destroyed after it.
  device::DeviceServer server_{harness_.router()};
  FragmentMap fragments_;
};

TEST_F(CoreSocketTest, AHeldRequestWaitsForTheListenerAndGoesOnWithTheAnswer) {
  const auto id = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.7");
  EXPECT_EQ(harness_.Send(id, "ASK me"), coredriver::kPending);
  EXPECT_EQ(broker().Waiting(), 1u) << "kept while nobody listens";

  AlertThreads threads(MakeSetup(), fragments_);
  ASSERT_TRUE(threads.Start());
  // The test module's sender has no assistant: it goes back with the default (block).
  EXPECT_TRUE(Eventually([&] { return !harness_.SentToNetwork(id).empty(); }));
  EXPECT_EQ(harness_.SentToNetwork(id), std::vector<std::string>{"NO! me"});

  // The length is explicit because the text holds NULs: 14 + 1 + 5 + 1 = 21 bytes. Without it the
  // string would end at the first NUL.
  const std::string pair("http://a/b.gif\0b.gif\0", 21);
  ASSERT_EQ(vexdrv::CoreServices().raise_alert(0x8501, coredriver::kAlertKindNotice, 10001, 5, 6, 0, nullptr,
                                               static_cast<std::uint32_t>(pair.size()), pair.data()),
            0u);
  EXPECT_TRUE(Eventually([&] { return fragments_.Entries() == 1; }));
  EXPECT_EQ(broker().Listeners(), 1u);
  threads.Stop();
  // Checked without polling: the listener must be gone by the time Stop returns.
  EXPECT_EQ(broker().Listeners(), 0u);
  EXPECT_EQ(broker().Waiting() + broker().Fetched(), 0u);
}

TEST_F(CoreSocketTest, AfterTheDeviceComesBackTheThreadsListenAgain) {
  AlertThreads threads(MakeSetup(), fragments_);
  ASSERT_TRUE(threads.Start());
  EXPECT_TRUE(Eventually([&] { return broker().Listeners() == 1; }));
  server_.Stop();  // as when the daemon restarts: every connection breaks
  EXPECT_TRUE(Eventually([&] { return broker().Listeners() == 0; }));
  ASSERT_EQ(server_.Start(device::DeviceSocketPath(driver::kDeviceName)), err::kSuccess);
  const auto id = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.7");
  // The threads may not have registered again yet. The prompt then waits in the broker, so the
  // data going out below shows that they did come back.
  EXPECT_EQ(harness_.Send(id, "ASK again"), coredriver::kPending);
  EXPECT_TRUE(Eventually([&] { return !harness_.SentToNetwork(id).empty(); }));
  EXPECT_EQ(harness_.SentToNetwork(id), std::vector<std::string>{"NO! again"});
}

TEST_F(CoreSocketTest, StartFailsWithoutTheDevice) {
  server_.Stop();
  AlertThreads threads(MakeSetup(), fragments_);
  EXPECT_FALSE(threads.Start());
}

}  // namespace
}  // namespace kestrel::vexlog::test
