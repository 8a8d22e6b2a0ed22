#include "config/config_reload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "config/default_log_tree.h"
#include "logs_fixture.h"

namespace kestrel::eventlog::test {
namespace {

bool BitSet(const std::uint8_t (&bitmap)[kSourceBitmapBytes], unsigned bit) {
  return (bitmap[bit / 8] >> (bit % 8)) & 1;
}

std::vector<unsigned> SetBits(const std::uint8_t (&bitmap)[kSourceBitmapBytes]) {
  std::vector<unsigned> bits;
  for (unsigned bit = 0; bit < 256; ++bit) {
    if (BitSet(bitmap, bit)) bits.push_back(bit);
  }
  return bits;
}

std::vector<unsigned> Range(unsigned first, unsigned last) {
  std::vector<unsigned> bits;
  for (unsigned bit = first; bit <= last; ++bit) bits.push_back(bit);
  return bits;
}

class ConfigReloadTest : public LogsTest {
 protected:
  // A block full of stale bytes, as a daemon might hand it over.
  ConfigReloadTest() { std::memset(&block_, 0xAB, sizeof block_); }

  LogControlBlock block_;
};

TEST_F(ConfigReloadTest, DefaultTreeGivesEveryLogItsRecord) {
  ASSERT_EQ(CreateDefaultLogTree(), err::kSuccess);
  ASSERT_EQ(ReloadLogConfiguration(block_), err::kSuccess);

  struct Case {
    std::uint32_t log_id, file_size, types;
    unsigned sources;
  };
  const Case cases[] = {{6, 262144, 0x3E, 33},   {0, 131072, 0x3E, 3},    {1, 131072, 0x10034, 2},
                        {2, 131072, 0x3E, 1},    {3, 131072, 0x1003E, 1}, {4, 131072, 0x3003E, 1},
                        {5, 65536, 0x30000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_id);
    const LogConfig& config = block_.logs[c.log_id];
    EXPECT_EQ(config.enabled, 1u);
    EXPECT_EQ(config.log_id, c.log_id);
    EXPECT_EQ(config.file_size, c.file_size);
    EXPECT_EQ(config.users, 0u);
    EXPECT_EQ(config.log_types, c.types);
    EXPECT_EQ(config.view_types, c.types);
    EXPECT_EQ(SetBits(config.log_events), Range(1, c.sources));
    EXPECT_EQ(SetBits(config.view_events), Range(1, c.sources));
  }
  const LogConfig unused{};
  for (std::uint32_t id = 7; id < kLogCount; ++id) {
    EXPECT_EQ(std::memcmp(&block_.logs[id], &unused, sizeof unused), 0) << "log " << id << " is not configured";
  }
  EXPECT_EQ(block_.daemon_value, kConfigAreaMark);
  EXPECT_EQ(block_.attach_count, 0xABABABABu) << "the fields in front belong to the daemon";
  EXPECT_EQ(block_.queue_offset, 0xABABABABu);
}

TEST_F(ConfigReloadTest, ReadsAChangedTree) {
  PutNumber("Custom", "LogID", 3);
  PutNumber("Custom", "LoggingEnabled", 7);
  PutNumber("Custom", "FileSize", 100);
  PutNumber("Custom", "LogTypes", 0x14);
  PutNumber("Custom", "ViewTypes", 0x4);
  PutNumber("Custom\\logged only", "SourceID", 7);
  PutNumber("Custom\\logged only", "LogEvents", 1);
  PutNumber("Custom\\logged only", "ViewEvents", 0);
  PutNumber("Custom\\out of range", "SourceID", 256);
  PutNumber("Custom\\out of range", "LogEvents", 1);
  PutNumber("Custom\\out of range", "ViewEvents", 1);
  PutNumber("Custom\\shown only", "SourceID", 255);
  PutNumber("Custom\\shown only", "LogEvents", 0);
  PutNumber("Custom\\shown only", "ViewEvents", 5);
  PutText("Custom\\text id", "SourceID", "9");
  PutNumber("Custom\\text id", "LogEvents", 1);
  PutNumber("Custom\\zero", "SourceID", 0);
  PutNumber("Custom\\zero", "LogEvents", 1);
  PutText("Custom\\text flag", "SourceID", "");
  PutNumber("Custom\\text flag", "SourceID", 40);
  PutText("Custom\\text flag", "LogEvents", "1");
  // Log keys that every reader passes over.
  PutNumber("High", "LogID", 16);
  PutNumber("High", "LoggingEnabled", 1);
  PutText("Texty", "LogID", "5");
  PutNumber("Texty", "LoggingEnabled", 1);
  // Only its LogID: every number missing.
  PutNumber("Bare", "LogID", 9);

  ASSERT_EQ(ReloadLogConfiguration(block_), err::kSuccess);

  const LogConfig& custom = block_.logs[3];
  EXPECT_EQ(custom.enabled, 7u);
  EXPECT_EQ(custom.log_id, 3u);
  EXPECT_EQ(custom.file_size, kFallbackFileSize) << "100 bytes is below the smallest file";
  EXPECT_EQ(custom.log_types, 0x14u);
  EXPECT_EQ(custom.view_types, 0x4u);
  EXPECT_EQ(SetBits(custom.log_events), (std::vector<unsigned>{0, 7}));
  EXPECT_EQ(SetBits(custom.view_events), (std::vector<unsigned>{255}));

  const LogConfig& bare = block_.logs[9];
  EXPECT_EQ(bare.enabled, 0u);
  EXPECT_EQ(bare.log_id, 9u);
  EXPECT_EQ(bare.file_size, kFallbackFileSize);
  EXPECT_EQ(bare.log_types, 0u);
  EXPECT_EQ(bare.view_types, 0u);

  const LogConfig unused{};
  EXPECT_EQ(std::memcmp(&block_.logs[5], &unused, sizeof unused), 0) << "a LogID stored as text is no LogID";
  for (std::uint32_t id = 0; id < kLogCount; ++id) {
    if (id == 3 || id == 9) continue;
    EXPECT_EQ(block_.logs[id].enabled, 0u) << id;
  }
}

TEST_F(ConfigReloadTest, FileSizesAreRoundedAndBounded) {
  struct Case {
    std::uint32_t stored, loaded;
  };
  const Case cases[] = {{32768, 32768},     {32765, 32768},     {32764, 65536},       {2097152, 2097152},
                        {2097149, 2097152}, {2097153, 65536},   {0xFFFFFFFF, 65536},  {0, 65536},
                        {131070, 131072},   {262144, 262144}};
  for (const Case& c : cases) {
    PutNumber("Sized", "LogID", 2);
    PutNumber("Sized", "FileSize", c.stored);
    ASSERT_EQ(ReloadLogConfiguration(block_), err::kSuccess);
    EXPECT_EQ(block_.logs[2].file_size, c.loaded) << c.stored;
  }
}

TEST_F(ConfigReloadTest, WithoutTheTreeEveryLogIsDisabled) {
  EXPECT_EQ(ReloadLogConfiguration(block_), err::kFileNotFound);
  EXPECT_EQ(block_.daemon_value, kConfigAreaMark);
  const LogConfig unused{};
  for (const LogConfig& config : block_.logs) EXPECT_EQ(std::memcmp(&config, &unused, sizeof unused), 0);
}

}  // namespace
}  // namespace kestrel::eventlog::test
