// Driver entry, the enable flag and the descriptor that the core receives.
#include "pagesift/device_control.h"
#include "pagesift/filter_slots.h"
#include "pagesift/tests/pagesift_fixture.h"

namespace kestrel::pagesift::test {
namespace {

using RegistrationTest = PagesiftTest;

// Loads the driver into the harness and checks what the core sees of it: one registration, the
// slots of its descriptor, its answer to the version request, and nothing left after unloading.
// Settings are written before Load, because the driver reads them on entry. The descriptor is
// compared by address, so the core must hold the filter's own table and not a copy.
TEST_F(RegistrationTest, RegistersItsDescriptorWithDeviceTypeAndValues) {
  Load();
  const auto registrations = harness().core().Registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0]->filter_name, "PAGESIFT");
  EXPECT_EQ(registrations[0]->device_type, 0x8501u);
  EXPECT_EQ(registrations[0]->values, (std::array<std::uint32_t, 4>{2, 1, 2, 0}));
  EXPECT_EQ(registrations[0]->descriptor, &kFilterDescriptor);
  EXPECT_TRUE(harness().Filtered(Open(80)));
}

TEST_F(RegistrationTest, EnableFlagZeroNeverRegisters) {
  ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, "Filters", "PAGESIFT", 0));
  Load();
  EXPECT_TRUE(harness().core().Registrations().empty());
  // Without a registration the version request fails, though it offers the same eight bytes of
  // room that succeed for a loaded module.
  EXPECT_FALSE(harness().Control(driver::kCodeHttpVersion, {}, 8).success);
  EXPECT_FALSE(harness().Filtered(Open(80)));
}

TEST_F(RegistrationTest, DescriptorHoldsTheSlotsOfTheFilterAndNullElsewhere) {
  const coredriver::FilterDescriptor& d = kFilterDescriptor;
  EXPECT_EQ(d.size, coredriver::kFilterDescriptorSize);
  // The slots have different function types, so they are cast to plain pointers to fit one array;
  // only their being set matters here.
  const void* used[] = {reinterpret_cast<const void*>(d.shutdown), reinterpret_cast<const void*>(d.connect),
                        reinterpret_cast<const void*>(d.connect_completed), reinterpret_cast<const void*>(d.disconnect),
                        reinterpret_cast<const void*>(d.flush_receive_queue),
                        reinterpret_cast<const void*>(d.flush_send_queue), reinterpret_cast<const void*>(d.receive),
                        reinterpret_cast<const void*>(d.send), reinterpret_cast<const void*>(d.device_control),
                        reinterpret_cast<const void*>(d.alert_answer), reinterpret_cast<const void*>(d.close)};
  for (const void* slot : used) EXPECT_NE(slot, nullptr);
  const coredriver::EmptySlot empty[] = {d.slot_2, d.slot_5, d.slot_12, d.slot_13, d.slot_16, d.slot_17};
  for (auto slot : empty) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(d.stop, nullptr);
}

TEST_F(RegistrationTest, ShutdownDeregistersAndFreesTheLists) {
  WriteName("HTTPConfig\\PortList", "8080");
  WriteName("HTTPConfig\\AppList", "firefox");
  // Taken after the settings are written and before Load, so the difference counts only what
  // loading allocates.
  const auto live_before = kern::PoolStats().live_blocks;
  Load();
  // The port and application lists; the web configuration: one shared reply
  // text, the pop-up host domain, and the pattern table with its node array
  // and root.
  EXPECT_EQ(kern::PoolStats().live_blocks, live_before + 7);
  // The connection is never closed, so the final count also covers whatever the unload must free
  // for it.
  harness().Receive(Open(8080), "data", {});
  harness().UnloadModules();
  EXPECT_TRUE(harness().core().Registrations().empty());
  EXPECT_EQ(kern::PoolStats().live_blocks, live_before);
  EXPECT_FALSE(harness().Control(driver::kCodeHttpVersion, {}, 8).success);
}

// The module file runs the same entry as the linked library.
TEST_F(RegistrationTest, ModuleFileLoadsAndAnswersItsVersion) {
  ASSERT_EQ(harness().LoadModule(KESTREL_MODULE_DIR, "pagesift"), err::kSuccess);
  ASSERT_EQ(harness().core().Registrations().size(), 1u);
  const DeviceAnswer a = harness().Control(driver::kCodeHttpVersion, {}, 8);
  EXPECT_TRUE(a.success);
  EXPECT_EQ(a.returned, 8u);
  // Seven characters and the final zero make the eight bytes returned; without the explicit length
  // the string would stop before the zero.
  EXPECT_EQ(std::string(a.output.begin(), a.output.end()), std::string("3.22.11", 8));
  const auto id = Open(8080);
  harness().Receive(id, "HTTP/1.0 200 OK\r\n\r\nbody", {3, 5});
  EXPECT_EQ(harness().Released(id), "HTTP/1.0 200 OK\r\n\r\nbody");
  harness().UnloadModules();
  EXPECT_TRUE(harness().core().Registrations().empty());
}

}  // namespace
}  // namespace kestrel::pagesift::test
