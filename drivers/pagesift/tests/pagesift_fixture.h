// A fresh root and an in-process core; the HTTP filter is attached from the
// linked library, so that tests can plug their own recognizer into it.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "coredriver/filter_results.h"
#include "kernel/pool.h"
#include "pagesift/driver_entry.h"
#include "pagesift/filter_hooks.h"
#include "pagesift/http_counters.h"
#include "registry/registry.h"
#include "settings/settings.h"
#include "driverchannel/control_codes.h"
#include "testsupport/temp_root.h"
#include "vexdrv/testing/core_harness.h"

namespace kestrel::pagesift::test {

using vexdrv::test::CoreHarness;
using vexdrv::test::DeviceAnswer;

inline void WriteName(const char* key, const char* name) {
  ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, key, name, 1));
}

// One root with one core; a case that needs several in turn makes them one
// after another (the core of a harness is the process's active core).
class FilterRig {
 public:
  FilterRig() : harness_(std::make_unique<CoreHarness>()) {}
  ~FilterRig() {
    harness_.reset();
    reg::CloseAllHives();
  }

  CoreHarness& harness() { return *harness_; }
  const std::filesystem::path& root() const { return root_.path(); }

 private:
  kestrel::test::TempRoot root_;
  std::unique_ptr<CoreHarness> harness_;
};

class PagesiftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Hooks() = {};
    kern::ClearAllocationFaults();
    rig_ = std::make_unique<FilterRig>();
  }
  void TearDown() override {
    rig_.reset();
    Hooks() = {};
    kern::ClearAllocationFaults();
  }

  // A new root and core for the next case of a table.
  void Fresh() {
    rig_.reset();
    rig_ = std::make_unique<FilterRig>();
  }

  CoreHarness& harness() { return rig_->harness(); }
  void Load() { ASSERT_EQ(harness().modules().Attach("pagesift", DriverEntry), err::kSuccess); }

  CoreHarness::ConnectionId Open(std::uint32_t port = 80, const std::string& address = "10.0.0.1",
                                 const std::string& program = "/usr/bin/browser") {
    return harness().OpenConnection(port, program, address);
  }

  HttpCounters Counters() {
    HttpCounters counters{};
    const DeviceAnswer a = harness().Control(driver::kCodeHttpStatistics, {}, sizeof(HttpCounters));
    EXPECT_TRUE(a.success);
    EXPECT_EQ(a.returned, sizeof(HttpCounters));
    std::memcpy(&counters, a.output.data(), sizeof(counters));
    return counters;
  }

  // The texts of the error events (message 1054, one text argument).
  std::vector<std::string> ErrorTexts() {
    std::vector<std::string> texts;
    for (const auto& e : harness().Events()) {
      EXPECT_EQ(e.head.message_id, 1054u);
      EXPECT_EQ(e.head.log_id, 0u);
      EXPECT_EQ(e.head.source_id, 3u);
      EXPECT_EQ(e.head.event_type, 2u);
      const auto& a = e.arguments;
      if (a.size() < 3 || a.front() != std::byte{3} || a[a.size() - 2] != std::byte{0} || a.back() != std::byte{0}) {
        ADD_FAILURE() << "not one text argument";
        continue;
      }
      texts.emplace_back(reinterpret_cast<const char*>(a.data() + 1), a.size() - 3);
    }
    return texts;
  }

  std::unique_ptr<FilterRig> rig_;
};

}  // namespace kestrel::pagesift::test
