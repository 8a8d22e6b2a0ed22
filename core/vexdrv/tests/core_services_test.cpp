// The service table, called as a filter calls it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "coredriver/filter_results.h"
#include "kernel/pool.h"
#include "vexdrv/tests/core_tables_fixture.h"

namespace kestrel::vexdrv::test {
namespace {

using namespace coredriver;

using ServicesTest = CoreTablesTest;

// The cookie of a filter announced and initialised without a module.
RegistrationCookie Announce(FilterCore& core, const CoreServiceTable** services_seen) {
  // Static, so that the callback can reach them without captures.
  static RegistrationCookie cookie;
  static const CoreServiceTable* seen;
  // The statics outlive the call, so they are cleared to keep an earlier cookie from passing for a
  // new one.
  cookie = nullptr;
  seen = nullptr;
  EXPECT_EQ(core.AnnounceFilter("UNIT", [](RegistrationCookie c, const CoreServiceTable* s) -> std::uint32_t {
    cookie = c;
    seen = s;
    return 0;
  }), kStatusSuccess);
  // The lower-case name must find the filter announced as "UNIT". The callback has run by the time
  // this returns, and the caller checks the cookie for null.
  core.InitialiseFilters("unit");
  *services_seen = seen;
  return cookie;
}

TEST_F(ServicesTest, AllocationGoesThroughThePoolAndItsFaultInjection) {
  // The counters belong to the pool and not to this test, so the checks compare with this snapshot
  // instead of with fixed numbers.
  const auto before = kern::PoolStats();
  void* block = services_.allocate(64, 1);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 64);
  EXPECT_EQ(kern::PoolStats().live_blocks, before.live_blocks + 1);
  services_.free(block);
  EXPECT_EQ(kern::PoolStats().live_blocks, before.live_blocks);

  // Counting starts here: the first allocation succeeds, the second fails and the third succeeds
  // again, so one call arms one failure.
  kern::FailNthAllocation(2);
  void* first = services_.allocate(8, 1);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(services_.allocate(8, 1), nullptr);
  services_.free(first);
  void* third = services_.allocate(8, 1);
  EXPECT_NE(third, nullptr);
  services_.free(third);
  // Disarms the pool so that no fault reaches a later test.
  kern::ClearAllocationFaults();
  EXPECT_EQ(kern::PoolStats().failed_allocations, before.failed_allocations + 1);
}

TEST_F(ServicesTest, RegistrationChecksCookieDescriptorAndDeviceType) {
  const CoreServiceTable* seen = nullptr;
  const RegistrationCookie cookie = Announce(core_, &seen);
  ASSERT_NE(cookie, nullptr);
  EXPECT_EQ(seen, &services_);
  // Takes type 0x8301 on the router beforehand, so that the filter's attempt to register it below
  // meets an owner.
  EXPECT_TRUE(router_.Register(0x8301, [](auto...) { return true; }));

  FilterDescriptor good{};
  good.size = kFilterDescriptorSize;
  // Differs from the good descriptor in its size field alone, so a refusal can only come from
  // that.
  FilterDescriptor short_size = good;
  short_size.size = 76;
  int not_a_cookie = 0;
  struct Case {
    const char* what;
    RegistrationCookie cookie;
    std::uint32_t device_type;
    const FilterDescriptor* descriptor;
    bool registered;
  };
  // The order matters: the refused rows must leave 0x8509 free for "sound", which must hold it
  // when "type taken" runs. 0x18509 has 0x8509 in its low 16 bits, so cutting it to 16 bits would
  // wrongly let it through.
  const Case cases[] = {
      {"unknown cookie", reinterpret_cast<RegistrationCookie>(&not_a_cookie), 0x8509, &good, false},
      {"null descriptor", cookie, 0x8509, nullptr, false},
      {"32-bit size", cookie, 0x8509, &short_size, false},
      {"the core's own type", cookie, 0x8301, &good, false},
      {"type beyond 16 bits", cookie, 0x18509, &good, false},
      {"sound", cookie, 0x8509, &good, true},
      {"type taken", cookie, 0x8509, &good, false},
  };
  FilterRegistration registered = nullptr;
  for (const Case& c : cases) {
    FilterRegistration r = services_.register_filter(c.cookie, c.device_type, 2, 1, 2, 0, c.descriptor);
    EXPECT_EQ(r != nullptr, c.registered) << c.what;
    if (r) registered = r;
  }
  ASSERT_NE(registered, nullptr);
  // Routed without slot 11: requests fail rather than succeed empty.
  std::uint32_t returned = 0;
  // The upper 16 bits of the code, 0x8509, are the device type and lead to the filter just
  // registered.
  EXPECT_FALSE(router_.Dispatch(0x85092003, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(services_.deregister(registered), kStatusSuccess);
  // A registration can be given back once; the second attempt is refused.
  EXPECT_EQ(services_.deregister(registered), kStatusUnsuccessful);
  EXPECT_TRUE(core_.Registrations().empty());
  // The type is free again.
  EXPECT_NE(services_.register_filter(cookie, 0x8509, 2, 1, 2, 0, &good), nullptr);
}

TEST_F(ServicesTest, SettingsServicesReadTheMachineHive) {
  EXPECT_EQ(services_.read_number(2, "Filters", "WIRESIFT", 1), 0x1234u);
  EXPECT_EQ(services_.read_number(2, "Filters", "PAGESIFT", 5), 0u);
  // The low byte of the number is returned: 0x1234 gives 0x34. The default is cut the same way,
  // 0x1FF to 0xFF.
  EXPECT_EQ(services_.read_byte(2, "Filters", "WIRESIFT", 1), 0x34u);
  EXPECT_EQ(services_.read_byte(2, "Filters", "Missing", 0x1FF), 0xFFu);

  char text[63];
  services_.read_string(2, "Filters", "Name", "none", text, sizeof(text));
  EXPECT_STREQ(text, "sift");
  services_.read_string(2, "Filters", "Missing", "none", text, sizeof(text));
  EXPECT_STREQ(text, "none");

  unsigned char flag = 0;
  // The result is the number of bytes delivered, 0 when the value is missing and no default is
  // given.
  EXPECT_EQ(services_.read_data(2, "Filters", "Flag", nullptr, 0, &flag, 1), 1u);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(services_.read_data(2, "Filters", "Missing", nullptr, 0, &flag, 1), 0u);

  SettingsHandle key = services_.open_key(2, "Filters");
  ASSERT_NE(key, nullptr);
  char name[255];
  std::uint32_t count = 0;
  while (services_.enum_value_name(key, count, name, sizeof(name)) == 0) ++count;
  // The four values the fixture wrote; the two subkeys are not among them.
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(services_.enum_value_name(key, count, name, sizeof(name)), err::kNoMoreItems);
  services_.close_key(key);
}

TEST_F(ServicesTest, HostNamesComeFromTheTableCutToTheBuffer) {
  // The address is in network byte order as read on a little-endian machine: 0x0100000A is
  // 10.0.0.1.
  core_.host_names().Learn(0x0100000A, "www.example.com");
  core_.host_names().Learn(0x0300000A, "\xC3\xA9t\xC3\xA9.test");  // two-byte letters
  struct Case {
    std::uint32_t address;
    std::uint32_t size;
    const char* name;
  };
  // The size includes the zero, so 4 leaves room for "www". A cut never splits a letter: size 2
  // leaves one byte, half of the first letter, and gives an empty name. Size 5 leaves four bytes,
  // but the fourth would be half a letter, so three are used.
  const Case cases[] = {
      {0x0100000A, 256, "www.example.com"},
      {0x0100000A, 4, "www"},
      {0x0200000A, 256, ""},
      {0x0300000A, 2, ""},
      {0x0300000A, 3, "\xC3\xA9"},
      {0x0300000A, 5, "\xC3\xA9t"},
  };
  for (const Case& c : cases) {
    char buffer[256];
    // Filled with a non-zero letter so that the closing zero, even for an unknown address, must
    // have been written by the service.
    std::memset(buffer, 'z', sizeof(buffer));
    services_.host_name(c.address, buffer, c.size);
    EXPECT_STREQ(buffer, c.name) << c.size;
  }
}

// Returning a record the core did not lend is counted and otherwise ignored. The records here are
// locals, so the core must not take them over.
TEST_F(ServicesTest, RecordsThatWereNeverLentAreStrayReturns) {
  PacketRecord block{};
  SendRecord request{};
  services_.release_block(&block, 0);
  services_.release_send(&request, 0);
  services_.continue_disconnect(reinterpret_cast<PendingRequest>(&block), 0);
  EXPECT_EQ(core_.stray_returns(), 3u);
  EXPECT_EQ(services_.deliver_reply(reinterpret_cast<ConnectionHandle>(&block), "x", 1), kStatusUnsuccessful);
}

TEST_F(ServicesTest, ARunningCoreKeepsNoCopyOfTheAlertsItRaises) {
  constexpr std::uint32_t kNotice = 4;
  // The loop index is passed as the alert's number, so each alert differs.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(services_.raise_alert(0x8501, kNotice, 10001, 0, 0, i, nullptr, 2, "u"), kStatusSuccess);
  EXPECT_TRUE(core_.records().Alerts().empty()) << "kept only for tests that ask";
  EXPECT_EQ(core_.alerts().Waiting(), 3u) << "the broker still has every one";
  // Takes effect from here on: the three earlier alerts are not added, and the only one kept is
  // number 9.
  core_.records().KeepAlerts(true);
  ASSERT_EQ(services_.raise_alert(0x8501, kNotice, 10001, 0, 0, 9, nullptr, 2, "u"), kStatusSuccess);
  ASSERT_EQ(core_.records().Alerts().size(), 1u);
  EXPECT_EQ(core_.records().Alerts()[0].number, 9u);
}

}  // namespace
}  // namespace kestrel::vexdrv::test
