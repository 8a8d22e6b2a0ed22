// A vexdrv on the case's own root and this process bound to it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testsupport/temp_root.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::eventlog::test {

// Log 0 records types 1 to 5 of sources 1 to 3 in the default tree.
inline constexpr std::uint32_t kLog = 0;
inline constexpr std::uint32_t kSource = 1;
inline constexpr std::uint32_t kType = 2;

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Records still in the daemon's queue.
  std::uint32_t QueuedBytes() const;

  // (sequence number, message id) of every record in a log, oldest first.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> LogRecords(std::uint32_t log_id) const;

  kestrel::test::TempRoot root_;
  vexdrv::test::DaemonProcess daemon_;
};

}  // namespace kestrel::eventlog::test
