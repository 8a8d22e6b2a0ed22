/*
 * Checks the four exports that read and set a log's size and type mask by comparing the returned
 * status, the stored registry value and the control block. SetUp writes the default tree and then
 * loads it into block_, so each case starts with the two in agreement. From there they may part: a
 * new size goes to the registry only, while a type mask also reaches the block when one is passed.
 * Odd values are planted through the fixture, and StoredNumber reads results back without using
 * the exports.
 */
#include "config/log_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "config/config_reload.h"
#include "config/default_log_tree.h"
#include "logs_fixture.h"

namespace kestrel::eventlog::test {
namespace {

class LogSettingsTest : public LogsTest {
 protected:
  void SetUp() override {
    // The tree must exist before the reload, which fills block_ from it. A failed assertion here
    // keeps the test body from running.
    ASSERT_EQ(CreateDefaultLogTree(), err::kSuccess);
    ASSERT_EQ(ReloadLogConfiguration(block_), err::kSuccess);
  }

  // Accepts a value only if the name, the type and the 4-byte length all match. Otherwise it
  // records a failure and returns 0, since an ASSERT cannot be used in a function that returns a
  // value.
  static std::uint32_t StoredNumber(const std::string& log, const char* name) {
    for (const RawValue& v : Values(log)) {
      if (v.name == name && v.type == reg::kDword && v.bytes.size() == 4) {
        std::uint32_t n;
        std::memcpy(&n, v.bytes.data(), 4);
        return n;
      }
    }
    ADD_FAILURE() << log << " has no number " << name;
    return 0;
  }

  LogControlBlock block_{};
};

TEST_F(LogSettingsTest, SetLogSizeRoundsAndBounds) {
  struct Case {
    std::uint32_t size;
    err::Status result;
    std::uint32_t stored;
  };
  // The rows fit rounding up to a multiple of 4 before the range check: 32765 becomes 32768 and is
  // accepted, while 32764 is already a multiple and stays too small. 2097152 is the largest size
  // accepted. 0xFFFFFFFF covers a round-up that would wrap to 0 in 32 bits.
  const Case cases[] = {{32765, 0, 32768},        {32764, 87, 131072},      {2097152, 0, 2097152},
                        {2097153, 87, 131072},    {0, 87, 131072},          {0xFFFFFFFF, 87, 131072},
                        {65535, 0, 65536}};
  for (const Case& c : cases) {
    // Puts a known size back before each row, so a refused size must leave exactly 131072 behind.
    ASSERT_EQ(EventSetLogSize("System", 131072), err::kSuccess);
    EXPECT_EQ(EventSetLogSize("System", c.size), c.result) << c.size;
    EXPECT_EQ(StoredNumber("System", "FileSize"), c.stored) << c.size;
    std::uint32_t read = 0;
    EXPECT_EQ(EventGetLogSize("System", &read), err::kSuccess);
    EXPECT_EQ(read, c.stored) << c.size;
  }
  // The last row left 65536 in the registry, so the block still shows the size loaded by SetUp.
  EXPECT_EQ(block_.logs[0].file_size, 131072u) << "a new size waits for the next first open";
}

// Each of the four exports on a log key it cannot use.
TEST_F(LogSettingsTest, UnusableLogKeysGive87) {
  // Three keys with an unusable LogID: out of range, stored as text, and absent. Their other
  // values are well formed, so the id alone must cause the refusal.
  PutNumber("High", "LogID", 16);
  PutNumber("High", "LogTypes", 4);
  PutNumber("High", "FileSize", 65536);
  PutText("Texty", "LogID", "1");
  PutNumber("Texty", "LogTypes", 4);
  PutNumber("Texty", "FileSize", 65536);
  PutNumber("NoId", "LogTypes", 4);
  PutNumber("NoId", "FileSize", 65536);

  using Call = std::function<err::Status(const char*)>;
  // The wrappers give four different signatures one shape, so each export meets the same list of
  // names.
  const std::pair<const char*, Call> calls[] = {
      {"EventGetLogTypes", [&](const char* n) { std::uint32_t m = 0; return EventGetLogTypes(&block_, n, &m); }},
      {"EventSetLogTypes", [&](const char* n) { return EventSetLogTypes(&block_, n, 2); }},
      {"EventGetLogSize", [](const char* n) { std::uint32_t s = 0; return EventGetLogSize(n, &s); }},
      {"EventSetLogSize", [](const char* n) { return EventSetLogSize(n, 65536); }},
  };
  // "Missing" has no key at all. "System\\Event Log" does exist, but it is a source key and holds
  // a SourceID instead of a LogID.
  for (const char* name : {"Missing", "High", "Texty", "NoId", "System\\Event Log"}) {
    for (const auto& [export_name, call] : calls) {
      EXPECT_EQ(call(name), err::kInvalidParameter) << export_name << " on " << name;
    }
  }
  for (const auto& [export_name, call] : calls) EXPECT_EQ(call(nullptr), err::kInvalidParameter) << export_name;
  // The refused setter tried to write 2, so the planted 4 shows that nothing was stored.
  EXPECT_EQ(StoredNumber("High", "LogTypes"), 4u);
  EXPECT_EQ(StoredNumber("NoId", "FileSize"), 65536u);
}

TEST_F(LogSettingsTest, GetLogSizePassesRegistryErrorsOn) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    err::Status result;
  };
  // Length decides between the two text errors. "1" with its zero takes 2 bytes, fits a 4-byte
  // number and fails on its type; "65536" takes 6 bytes and does not fit. The empty text leaves
  // just its zero, which makes the 1-byte binary.
  const Case cases[] = {
      {"missing", [] { RemoveValue("Firewall", "FileSize"); }, err::kFileNotFound},
      {"a short text", [] { PutText("Firewall", "FileSize", "1"); }, kSizeNotNumber},
      {"a text longer than a number", [] { PutText("Firewall", "FileSize", "65536"); }, err::kMoreData},
      {"a 1-byte binary", [] { PutText("Firewall", "FileSize", "", reg::kBinary); }, kSizeNotNumber},
  };
  for (const Case& c : cases) {
    c.plant();
    // The 7 is a marker: a failed read must leave the caller's variable alone.
    std::uint32_t size = 7;
    EXPECT_EQ(EventGetLogSize("Firewall", &size), c.result) << c.what;
    EXPECT_EQ(size, 7u) << c.what;
  }
  EXPECT_EQ(EventGetLogSize("Firewall", nullptr), err::kInvalidParameter);
}

TEST_F(LogSettingsTest, GetLogTypesPushesAHandEditedMaskIntoTheBlock) {
  // Written behind the exports' back, so the registry and block_ disagree until the next read.
  PutNumber("Ad Blocking", "LogTypes", 0x10000);
  const LogControlBlock before = block_;
  std::uint32_t mask = 0;
  ASSERT_EQ(EventGetLogTypes(&block_, "Ad Blocking", &mask), err::kSuccess);
  EXPECT_EQ(mask, 0x10000u);
  // Index 3 is the LogID of "Ad Blocking" in the default tree.
  EXPECT_EQ(block_.logs[3].log_types, 0x10000u);
  EXPECT_EQ(block_.logs[3].view_types, 0x1003Eu) << "only the log types follow";
  for (std::uint32_t id = 0; id < kLogCount; ++id) {
    if (id == 3) continue;
    EXPECT_EQ(block_.logs[id].log_types, before.logs[id].log_types) << id;
  }

  PutNumber("Ad Blocking", "LogTypes", 0x4);
  ASSERT_EQ(EventGetLogTypes(nullptr, "Ad Blocking", &mask), err::kSuccess) << "no block: a plain read";
  EXPECT_EQ(mask, 0x4u);
  EXPECT_EQ(block_.logs[3].log_types, 0x10000u);

  // A missing mask gives kInvalidParameter, unlike a missing size, which gives kFileNotFound.
  RemoveValue("Ad Blocking", "LogTypes");
  mask = 99;
  EXPECT_EQ(EventGetLogTypes(&block_, "Ad Blocking", &mask), err::kInvalidParameter);
  EXPECT_EQ(mask, 99u);
  EXPECT_EQ(EventGetLogTypes(&block_, "Ad Blocking", nullptr), err::kInvalidParameter);
}

TEST_F(LogSettingsTest, SetLogTypesWritesTheTreeAndTheBlock) {
  ASSERT_EQ(EventSetLogTypes(&block_, "Privacy", 0x20000), err::kSuccess);
  EXPECT_EQ(StoredNumber("Privacy", "LogTypes"), 0x20000u);
  EXPECT_EQ(StoredNumber("Privacy", "ViewTypes"), 0x3003Eu);
  EXPECT_EQ(block_.logs[4].log_types, 0x20000u);
  EXPECT_EQ(block_.logs[0].log_types, 0x3Eu);

  // Without a block only the registry changes, so block_ keeps the 0x20000 from the call before.
  ASSERT_EQ(EventSetLogTypes(nullptr, "Privacy", 0x4), err::kSuccess);
  EXPECT_EQ(StoredNumber("Privacy", "LogTypes"), 0x4u);
  EXPECT_EQ(block_.logs[4].log_types, 0x20000u);
}

}  // namespace
}  // namespace kestrel::eventlog::test
