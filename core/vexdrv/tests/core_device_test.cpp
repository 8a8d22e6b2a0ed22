/*
 * Exercises the core device's control handler: the version text, the stored switch that turns
 * filtering on or off, the query for present filters, and the refusal of wrong buffers and codes.
 * Each test runs in a temporary root, so what the handler stores can be read back through the
 * settings functions and starts out empty. A small helper sends one optional input word and
 * returns one output word. The last test covers the defaults written into that root.
 */
#include "vexdrv/core_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/root.h"
#include "driverchannel/control_codes.h"
#include "registry/registry.h"
#include "settings/settings.h"
#include "testsupport/temp_root.h"
#include "vexdrv/root_defaults.h"

namespace kestrel::vexdrv {
namespace {

class CoreDeviceTest : public ::testing::Test {
 protected:
  // Runs before root_ is destroyed, so the hives are closed while the directory they belong to
  // still exists.
  void TearDown() override { reg::CloseAllHives(); }

  // Calls the handler with a 4-byte input (or none) and returns the output word.
  bool Call(std::uint32_t code, const std::uint32_t* input, std::uint32_t output_size, std::uint32_t* word,
            std::uint32_t* returned) {
    // Zeroed and larger than the one word read back, so a call that writes nothing yields 0 and
    // the copy stays in bounds for any output_size passed in.
    char output[8] = {};
    *returned = 0;
    const bool ok = CoreDeviceControl(code, input, input ? 4 : 0, output, output_size, returned);
    std::memcpy(word, output, 4);
    return ok;
  }

  test::TempRoot root_;
};

TEST_F(CoreDeviceTest, VersionTextFitsOrFails) {
  const std::string text = CoreVersionText();
  EXPECT_EQ(text.rfind("Kestrel core ", 0), 0u) << text;
  ASSERT_LT(text.size(), 64u);

  char output[64];
  // A non-zero fill makes a missing terminator visible; on a zeroed buffer the text would seem to
  // end correctly anyway.
  std::memset(output, 'U', sizeof(output));
  std::uint32_t returned = 0;
  ASSERT_TRUE(CoreDeviceControl(driver::kCodeCoreVersion, nullptr, 0, output, sizeof(output), &returned));
  EXPECT_EQ(returned, text.size() + 1);
  EXPECT_EQ(std::string(output), text);

  returned = 0;
  // The size includes the terminator. A buffer one byte shorter must fail as a whole instead of
  // receiving a cut text.
  const auto exact = static_cast<std::uint32_t>(text.size() + 1);
  EXPECT_TRUE(CoreDeviceControl(driver::kCodeCoreVersion, nullptr, 0, output, exact, &returned));
  EXPECT_FALSE(CoreDeviceControl(driver::kCodeCoreVersion, nullptr, 0, output, exact - 1, &returned));
}

TEST_F(CoreDeviceTest, EnableStateIsStoredInTheMachineSettings) {
  std::uint32_t word = 9, returned = 0;
  ASSERT_TRUE(Call(driver::kCodeFilteringEnabled, nullptr, 4, &word, &returned));
  EXPECT_EQ(word, 1u) << "enabled when nothing is stored";
  EXPECT_EQ(returned, 4u);

  struct Step {
    std::uint32_t flag;
    std::uint32_t stored;
    std::uint32_t enabled;
  };
  // Any non-zero flag is stored as 1, as the 7 shows. The changes back and forth prove that 0 is
  // stored as a value and does not merely remove the entry, since a missing entry reads as
  // enabled.
  const Step steps[] = {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {7, 1, 1}};
  for (const auto& s : steps) {
    ASSERT_TRUE(Call(driver::kCodeSetFilteringEnabled, &s.flag, 0, &word, &returned)) << s.flag;
    EXPECT_EQ(returned, 0u);
    // The fallback of 99 is returned when nothing is stored, so it cannot be mistaken for a
    // written 0 or 1.
    EXPECT_EQ(settings::SettingsReadNumber(settings::ScopeMachine, "Filters", "Enabled", 99), s.stored) << s.flag;
    ASSERT_TRUE(Call(driver::kCodeFilteringEnabled, nullptr, 4, &word, &returned));
    EXPECT_EQ(word, s.enabled) << s.flag;
  }

  // Written behind the daemon's back (as with the registry tool): read as it stands.
  ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, "Filters", "Enabled", 0));
  // The query has to read the settings on each call; an answer remembered from the steps above
  // would still be 1.
  ASSERT_TRUE(Call(driver::kCodeFilteringEnabled, nullptr, 4, &word, &returned));
  EXPECT_EQ(word, 0u);
}

TEST_F(CoreDeviceTest, WrongBuffersAndOtherCodesFail) {
  const std::uint32_t one = 1;
  struct Case {
    const char* name;
    std::uint32_t code;
    const void* input;
    std::uint32_t input_length;
    std::uint32_t output_size;
  };
  // The plain value row passes the number 1 in place of a pointer, with length 0, so the handler
  // has to refuse by length before it reads the input. The short input has three of the four bytes
  // needed.
  const Case cases[] = {
      {"enabled query, output too small", driver::kCodeFilteringEnabled, nullptr, 0, 3},
      {"filters query, output too small", driver::kCodeFiltersPresent, nullptr, 0, 0},
      {"switch without input", driver::kCodeSetFilteringEnabled, nullptr, 0, 0},
      {"switch with a short input", driver::kCodeSetFilteringEnabled, &one, 3, 0},
      {"switch with a plain value", driver::kCodeSetFilteringEnabled, reinterpret_cast<const void*>(1), 0, 0},
      {"load filters", driver::kCodeLoadFilters, "ALL", 4, 0},
      {"connection table", driver::kCodeConnectionTable, nullptr, 0, 8},
      {"unknown function", 0x83013FFF, nullptr, 0, 8},
  };
  for (const auto& c : cases) {
    char output[8] = {};
    std::uint32_t returned = 0;
    EXPECT_FALSE(CoreDeviceControl(c.code, c.input, c.input_length, output, c.output_size, &returned)) << c.name;
  }
  EXPECT_EQ(settings::SettingsReadNumber(settings::ScopeMachine, "Filters", "Enabled", 99), 99u)
      << "a refused switch stores nothing";
}

TEST_F(CoreDeviceTest, FiltersPresentIsZeroWithoutModules) {
  std::uint32_t word = 9, returned = 0;
  ASSERT_TRUE(Call(driver::kCodeFiltersPresent, nullptr, 4, &word, &returned));
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(returned, 4u);
}

TEST_F(CoreDeviceTest, RootDefaultsFillOnlyWhatIsMissing) {
  char path[4096] = {};
  // The first call fills the missing path with the root directory; the second, after the path was
  // changed, must leave the stored value alone.
  ASSERT_TRUE(FillRootDefaults());
  settings::SettingsReadString(settings::ScopeMachine, "Installation Info", "Path", nullptr, path, sizeof(path));
  EXPECT_EQ(std::string(path), root::Dir().string());

  ASSERT_TRUE(settings::SettingsWriteString(settings::ScopeMachine, "Installation Info", "Path", "/elsewhere"));
  ASSERT_TRUE(FillRootDefaults());
  settings::SettingsReadString(settings::ScopeMachine, "Installation Info", "Path", nullptr, path, sizeof(path));
  EXPECT_EQ(std::string(path), "/elsewhere");
}

}  // namespace
}  // namespace kestrel::vexdrv
