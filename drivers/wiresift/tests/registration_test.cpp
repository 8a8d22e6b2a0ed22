// Driver entry, the enable flag, the descriptor the core receives, the
// firewall engine's set-up calls and the module file.
#include "driverchannel/control_codes.h"
#include "kernel/pool.h"
#include "ndis/ndis.h"
#include "wiresift/filter_slots.h"
#include "wiresift/tests/wiresift_fixture.h"

namespace kestrel::wiresift::test {
namespace {

using RegistrationTest = WiresiftTest;

TEST_F(RegistrationTest, RegistersDeviceType8507WithItsValuesAndObtainsTheEngine) {
  Load(kUseNdis);
  const auto registrations = harness().core().Registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0]->filter_name, "WIRESIFT");
  EXPECT_EQ(registrations[0]->device_type, 0x8507u);
  EXPECT_EQ(registrations[0]->values, (std::array<std::uint32_t, 4>{4, 0, 0, 0}));
  // Compares addresses, not contents: the core must hold the driver's own descriptor.
  EXPECT_EQ(registrations[0]->descriptor, &kFilterDescriptor);
  EXPECT_EQ(gate().init_list_calls, 1);
  EXPECT_EQ(gate().set_calls, 1);
  // ObtainModule itself adds a reference, so 2 means one held by the driver and one taken by this
  // line.
  EXPECT_EQ(harness().core().ModuleReferences(harness().core().ObtainModule("ipgate")), 2u);
}

// The four filled slots and the fourteen empty ones are checked separately, so a handler added to
// the descriptor makes this test fail until its slot is moved to the other group.
TEST_F(RegistrationTest, DescriptorHoldsShutdownControlAlertAndStopOnly) {
  const coredriver::FilterDescriptor& d = kFilterDescriptor;
  EXPECT_EQ(d.size, coredriver::kFilterDescriptorSize);
  EXPECT_NE(d.shutdown, nullptr);
  EXPECT_NE(d.device_control, nullptr);
  EXPECT_NE(d.alert_answer, nullptr);
  EXPECT_NE(d.stop, nullptr);
  // The slots have different function types; casting them to a plain pointer lets one array and
  // one loop cover them.
  const void* empty[] = {reinterpret_cast<const void*>(d.slot_2), reinterpret_cast<const void*>(d.connect),
                         reinterpret_cast<const void*>(d.connect_completed), reinterpret_cast<const void*>(d.slot_5),
                         reinterpret_cast<const void*>(d.disconnect),
                         reinterpret_cast<const void*>(d.flush_receive_queue),
                         reinterpret_cast<const void*>(d.flush_send_queue), reinterpret_cast<const void*>(d.receive),
                         reinterpret_cast<const void*>(d.send), reinterpret_cast<const void*>(d.slot_12),
                         reinterpret_cast<const void*>(d.slot_13), reinterpret_cast<const void*>(d.close),
                         reinterpret_cast<const void*>(d.slot_16), reinterpret_cast<const void*>(d.slot_17)};
  for (const void* slot : empty) EXPECT_EQ(slot, nullptr);
}

TEST_F(RegistrationTest, EnableFlagZeroRegistersNothingAndTouchesNoBinding) {
  // The flag has to be written before Load, because the driver decides during its start whether to
  // register.
  WriteSwitch("Filters", "WIRESIFT", 0);
  ndis::sim::SimAdapter adapter("eth0", {});
  ndis::sim::SimProtocol ip("TCPIP");
  ASSERT_EQ(ip.Bind("eth0"), ndis::kStatusSuccess);
  // Taken before Load, so that the later comparison shows whether the handler was replaced.
  const ndis::ReceiveHandler original = ip.block()->opens->receive.load();
  Load(kUseNdis);
  EXPECT_TRUE(harness().core().Registrations().empty());
  EXPECT_EQ(ndis::FindProtocol("WIRESIFT"), nullptr);
  EXPECT_EQ(ip.block()->opens->receive.load(), original);
  EXPECT_EQ(gate().set_calls, 0);
  adapter.IndicateReceive(SynFrame(12345), 1500);
  EXPECT_EQ(ip.Received().size(), 1u);
  // With nothing registered there is no driver to answer the version request, so the control call
  // itself must fail.
  EXPECT_FALSE(harness().Control(driver::kCodePacketVersion, {}, 8).success);
}

TEST_F(RegistrationTest, StopAndShutdownUndoEverything) {
  ndis::sim::SimAdapter adapter("eth0", {});
  ndis::sim::SimProtocol ip("TCPIP");
  ASSERT_EQ(ip.Bind("eth0"), ndis::kStatusSuccess);
  const ndis::ReceiveHandler original = ip.block()->opens->receive.load();
  // The receive handler exists in two places, in the open binding and in the protocol block. Both
  // are saved, since restoring only one would leave the other pointing into the driver.
  const ndis::ReceiveHandler protocol_original = ip.block()->receive.load();
  // Counted after the adapter and protocol exist but before the driver starts, so any difference
  // at the end belongs to the driver.
  const auto live_before = kern::PoolStats().live_blocks;
  Load(kUseNdis);
  // Attaching runs on the setup thread; without this wait the checks below could run before the
  // handler is replaced.
  ASSERT_TRUE(WaitForInterception(kInterceptActive));
  EXPECT_NE(ip.block()->opens->receive.load(), original);
  EXPECT_EQ(adapter.Bindings(), 2u);  // the protocol's and the filter's own
  Shutdown();
  EXPECT_EQ(ip.block()->opens->receive.load(), original);
  EXPECT_EQ(ip.block()->receive.load(), protocol_original);
  EXPECT_EQ(adapter.Bindings(), 1u);
  EXPECT_EQ(ndis::FindProtocol("WIRESIFT"), nullptr);
  EXPECT_EQ(gate().unset_calls, 1);
  // The count includes the reference that this ObtainModule call adds, so 1 means the driver has
  // given its own back.
  EXPECT_EQ(harness().core().ModuleReferences(harness().core().ObtainModule("IPGATE")), 1u);  // only this one
  EXPECT_TRUE(harness().core().Registrations().empty());
  EXPECT_EQ(kern::PoolStats().live_blocks, live_before);
  // A frame sent after the shutdown shows that the restored handler really delivers, beyond the
  // pointers being equal.
  adapter.IndicateReceive(SynFrame(12345), 1500);
  EXPECT_EQ(ip.Received().size(), 1u);
}

// The handler is called straight through the descriptor, without the core in between. The numbers
// 6, 2, 10017, 33 and 284 all differ, so two swapped arguments would show up, and the two pointers
// are compared by address only.
TEST_F(RegistrationTest, AlertAnswerReachesTheEngineWithAllEightArguments) {
  Load(kUseNdis);
  const auto registration = harness().core().Registrations().at(0);
  int data = 7;
  int requester = 0;
  const std::uint32_t status = kFilterDescriptor.alert_answer(registration.get(), 6, 2, 10017, 33, &requester, 284, &data);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(gate().alert_calls, 1);
  EXPECT_EQ(gate().alert_registration, registration.get());
  EXPECT_EQ(gate().alert_words[0], 6u);
  EXPECT_EQ(gate().alert_words[1], 2u);
  EXPECT_EQ(gate().alert_words[2], 10017u);
  EXPECT_EQ(gate().alert_words[3], 33u);
  EXPECT_EQ(gate().alert_requester, &requester);
  EXPECT_EQ(gate().alert_length, 284u);
  EXPECT_EQ(gate().alert_data, &data);
}

// The module file runs the same entry as the linked library; with the
// core's own exports and no IP protocol it waits on its setup thread, and
// unloading ends that wait.
TEST_F(RegistrationTest, ModuleFileLoadsAnswersItsVersionAndUnloadsWhileWaiting) {
  ASSERT_EQ(harness().LoadModule(KESTREL_MODULE_DIR, "wiresift"), err::kSuccess);
  ASSERT_EQ(harness().core().Registrations().size(), 1u);
  const DeviceAnswer a = harness().Control(driver::kCodePacketVersion, {}, 8);
  EXPECT_TRUE(a.success);
  EXPECT_EQ(a.returned, 8u);
  // The explicit length 8 takes in the terminating zero after the seven characters of the version,
  // so the answer must contain that byte too.
  EXPECT_EQ(std::string(a.output.begin(), a.output.end()), std::string("3.22.11", 8));
  harness().UnloadModules();
  EXPECT_TRUE(harness().core().Registrations().empty());
  EXPECT_EQ(ndis::FindProtocol("WIRESIFT"), nullptr);
}

}  // namespace
}  // namespace kestrel::wiresift::test
