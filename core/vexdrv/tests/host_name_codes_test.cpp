// The codes of the host-name table, as the control device hands them over:
// learning records of 224 bytes, names by address and addresses by name.
#include "vexdrv/host_name_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driverchannel/control_codes.h"
#include "testsupport/temp_root.h"
#include "vexdrv/testing/core_harness.h"

namespace kestrel::vexdrv {
namespace {

using test::Ipv4;

// Builds a record with the address first and the name at its offset, zeros elsewhere.
std::vector<std::uint8_t> LearnRecord(const std::string& address, const std::string& name,
                                      std::size_t size = kLearnRecordSize) {
  std::vector<std::uint8_t> record(std::max<std::size_t>(size, kLearnNameOffset + name.size()), 0);
  const std::uint32_t a = Ipv4(address);
  std::memcpy(record.data(), &a, sizeof(a));
  std::memcpy(record.data() + kLearnNameOffset, name.data(), name.size());
  record.resize(size);
  return record;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(HostNameCodes, LearnRecordsAreCheckedAgainstTheirLength) {
  // The longest name that leaves one byte of the field for its zero; one letter more fills the
  // field and must be refused.
  const std::string longest(kLearnNameSize - 1, 'n');
  struct Case {
    const char* title;
    std::vector<std::uint8_t> record;
    bool learned;
    std::string name;  // of 10.0.0.1 afterwards
  } cases[] = {
      {"a record", LearnRecord("10.0.0.1", "www.a.test"), true, "www.a.test"},
      {"longest name with its zero", LearnRecord("10.0.0.1", longest), true, longest},
      {"name without its zero", LearnRecord("10.0.0.1", longest + "n"), false, ""},
      {"short record", LearnRecord("10.0.0.1", "www.a.test", kLearnRecordSize - 1), false, ""},
      {"name cut by a short record", LearnRecord("10.0.0.1", "www.a.test", kLearnNameOffset + 4), false, ""},
      {"empty name", LearnRecord("10.0.0.1", ""), false, ""},
      {"longer record", LearnRecord("10.0.0.1", "www.b.test", 300), true, "www.b.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A new table for each case, so a refused record reads back as an empty name and not as one
    // learned earlier.
    HostNameTable table;
    EXPECT_EQ(LearnHostNameCode(table, c.record.data(), static_cast<std::uint32_t>(c.record.size())), c.learned);
    EXPECT_EQ(table.NameOf(Ipv4("10.0.0.1")), c.name);
  }
  HostNameTable table;
  EXPECT_FALSE(LearnHostNameCode(table, nullptr, 0));  // a plain value, never read
}

class HostNameDevice : public ::testing::Test {
 protected:
  // Three addresses share one name and a fourth has its own. The order of learning matters, as the
  // answers list the latest first.
  void SetUp() override {
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
      ASSERT_TRUE(harness_.core().host_names().Learn(Ipv4(address), "www.three.test"));
    ASSERT_TRUE(harness_.core().host_names().Learn(Ipv4("10.0.0.9"), "nine.test"));
  }

  // Declared before the harness, so the root is built first and removed last.
  kestrel::test::TempRoot root_;
  test::CoreHarness harness_;
};

// Unlike the filters' service, which cuts a name to the buffer, this code fails when the name does
// not fit. The returned size counts the zero: "nine.test" takes 9 + 1 = 10 bytes.
TEST_F(HostNameDevice, NameOfAnAddressFitsWholeOrFails) {
  struct Case {
    const char* address;
    std::uint32_t output_size;
    bool success;
    std::uint32_t returned;
    std::string name;
  } cases[] = {
      {"10.0.0.9", 64, true, 10, "nine.test"},
      {"10.0.0.9", 10, true, 10, "nine.test"},
      {"10.0.0.9", 9, false, 0, ""},  // no room for the zero
      {"10.0.0.9", 0, false, 0, ""},
      {"10.0.0.4", 64, true, 0, ""},  // unknown: nothing written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " in " + std::to_string(c.output_size));
    const std::uint32_t address = Ipv4(c.address);
    std::uint8_t input[4];
    std::memcpy(input, &address, sizeof(address));
    const auto answer = harness_.Control(driver::kCodeHostNameOfAddress, input, c.output_size);
    EXPECT_EQ(answer.success, c.success);
    EXPECT_EQ(answer.returned, c.returned);
    // An unknown address is a success with 0 bytes, so there is no name to compare.
    if (c.returned) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.output.data())), c.name);
    }
  }
  // One byte short of an address.
  const std::uint8_t short_input[3] = {10, 0, 0};
  EXPECT_FALSE(harness_.Control(driver::kCodeHostNameOfAddress, short_input, 64).success);
}

TEST_F(HostNameDevice, AddressesOfANameCountAddressesNotBytes) {
  // A buffer of 8 bytes holds two addresses, 7 bytes hold one whole address, and 3 hold none,
  // which is a failure. An unknown name is a success with count 0, but an empty name fails. The
  // explicit string lengths keep the zero: 15 is 14 letters and the zero, 19 adds "junk" behind
  // it, which must be ignored.
  struct Case {
    std::string input;
    std::uint32_t output_size;
    bool success;
    std::uint32_t returned;
  } cases[] = {
      {std::string("www.three.test", 15), 96, true, 3},
      {"WWW.THREE.TEST", 96, true, 3},  // no zero: the input's end ends the name
      {std::string("www.three.test\0junk", 19), 96, true, 3},
      {std::string("www.three.test", 15), 8, true, 2},
      {std::string("www.three.test", 15), 7, true, 1},
      {std::string("www.three.test", 15), 3, false, 0},
      {std::string("unknown.test", 13), 96, true, 0},
      {std::string("", 1), 96, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " in " + std::to_string(c.output_size));
    const auto answer = harness_.Control(driver::kCodeAddressesOfHostName, Bytes(c.input), c.output_size);
    EXPECT_EQ(answer.success, c.success);
    EXPECT_EQ(answer.returned, c.returned);
    // The latest learned first, each address whole.
    const char* expected[] = {"10.0.0.3", "10.0.0.2", "10.0.0.1"};
    for (std::uint32_t i = 0; i < answer.returned; ++i) {
      std::uint32_t address = 0;
      // The count is in addresses, so the byte offset is four times the index.
      std::memcpy(&address, answer.output.data() + 4 * i, sizeof(address));
      EXPECT_EQ(address, Ipv4(expected[i])) << i;
    }
  }
  // A name with more addresses than the answer holds.
  for (std::uint32_t a = 1; a <= 30; ++a) harness_.core().host_names().Learn(0x0A0B0000 + a, "many.test");
  // 200 bytes have room for 50 addresses and 30 are known, so the limit met here is kMaxAddresses.
  const auto many = harness_.Control(driver::kCodeAddressesOfHostName, Bytes(std::string("many.test", 10)), 200);
  EXPECT_TRUE(many.success);
  EXPECT_EQ(many.returned, kMaxAddresses);
  // Everything behind the last address must still be zero.
  EXPECT_EQ(std::count(many.output.begin() + 4 * kMaxAddresses, many.output.end(), 0),
            static_cast<std::ptrdiff_t>(200 - 4 * kMaxAddresses));
}

TEST_F(HostNameDevice, OtherCodesOfTheTypeFail) {
  EXPECT_TRUE(harness_.Control(driver::kCodeHostNamesNotice).success);
  // In a Windows control code the function number starts at bit 2, so adding 4 gives the next
  // function of the same device type.
  EXPECT_FALSE(harness_.Control(driver::kCodeHostNamesNotice + 4).success);
}

}  // namespace
}  // namespace kestrel::vexdrv
