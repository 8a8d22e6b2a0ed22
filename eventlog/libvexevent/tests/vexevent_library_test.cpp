// libvexevent loaded into a process with dlopen: every export found by its
// name and by its ordinal, and a report that reaches the log through both.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <string>

#include "libvexevent/vexevent_exports.h"
#include "read/event_file_handle.h"
#include "testsupport/temp_root.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::eventlog {
namespace {

struct Row {
  std::uint32_t ordinal;
  const char* name;
};

// The numbering has gaps, for example 16, 17 and 29 to 31. The first test expects a null entry at
// every ordinal not listed here, so a new export needs a row as well as a table entry.
constexpr Row kExports[] = {
    {10, "IsSecuritySupported"}, {11, "IsAdministrator"}, {12, "CreateAdminSecurityAttributes"},
    {13, "CreateUserSecurityAttributes"}, {14, "FreeSecurityAttributes"}, {15, "ELReportEvent"},
    {18, "CreateMemoryMap"}, {19, "CloseMemoryMap"}, {20, "EventCreateThread"}, {21, "EventCloseThread"},
    {22, "EventGetFirst"}, {23, "EventFileOpen"}, {24, "EventFileClose"}, {25, "EventGetNext"},
    {26, "EventGetPrev"}, {27, "EventGetLast"}, {28, "EventFileReset"}, {32, "EventFormatRecord"},
    {33, "EventGetStatistics"}, {34, "EventGet"}, {38, "IsSystemEventFile"}, {39, "ELTestEvent"},
    {40, "ELPutEventData"}, {41, "ELReportEventRaw"}, {42, "GetAllAccess"},
    {43, "CreateKeyModifyAdminSecurityAttributes"}, {44, "FreeAllAccess"}, {45, "ELPutEventDataEx"},
    {46, "EventFormatArguments"}, {47, "EventGetLogTypes"}, {48, "EventSetLogTypes"}, {49, "EventGetLogSize"},
    {50, "EventSetLogSize"},
};

using ReportFn = std::int32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, ...);
using OpenFn = err::Status (*)(std::uint32_t, EventFileHandle**);
using StatisticsFn = err::Status (*)(EventFileHandle*, EventStatistics*);
using CloseFn = err::Status (*)(EventFileHandle*);
using ThreadFn = std::int32_t (*)();

class VexEventLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The daemon has to be running before dlopen, because the library's static object binds to it
    // while the library loads.
    ASSERT_TRUE(daemon_.Start(root_.path()));
    library_ = dlopen((kestrel::test::BinDir().parent_path() / "lib" / "libvexevent.so").c_str(), RTLD_NOW);
    ASSERT_NE(library_, nullptr) << dlerror();
    auto table_fn = reinterpret_cast<ExportTableFn>(dlsym(library_, kExportTableName));
    ASSERT_NE(table_fn, nullptr);
    // The table lies in the library's own static storage, so this pointer and the functions in it
    // are valid only until dlclose.
    table_ = table_fn();
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when the library may not have been loaded.
    // Unloading comes before the stop, so the library gives back its binding while the daemon
    // still runs.
    if (library_) dlclose(library_);
    EXPECT_EQ(daemon_.Stop(SIGTERM), 0);
  }

  template <typename Fn>
  Fn ByName(const char* name) const {
    // Nothing checks Fn against the real function; a wrong signature compiles and fails only in
    // the call.
    return reinterpret_cast<Fn>(dlsym(library_, name));
  }
  template <typename Fn>
  Fn ByOrdinal(std::uint32_t ordinal) const {
    // The ordinal is the index itself, with no base subtracted: ordinal 15 is entries[15]. It must
    // be below kVexEventTableSize.
    return reinterpret_cast<Fn>(table_->entries[ordinal]);
  }

  // Members are destroyed in reverse order, so the root outlives the daemon that was started in
  // it.
  kestrel::test::TempRoot root_;
  vexdrv::test::DaemonProcess daemon_;
  void* library_ = nullptr;
  const VexEventExports* table_ = nullptr;
};

TEST_F(VexEventLibraryTest, EveryExportHasItsNameAndOrdinal) {
  bool listed[kVexEventTableSize] = {};
  for (const Row& row : kExports) {
    SCOPED_TRACE(row.name);
    void* by_name = dlsym(library_, row.name);
    ASSERT_NE(by_name, nullptr);
    // Equal addresses prove that both routes reach the same function, and not merely two with the
    // same behaviour.
    EXPECT_EQ(reinterpret_cast<void*>(table_->entries[row.ordinal]), by_name);
    listed[row.ordinal] = true;
  }
  for (std::uint32_t ordinal = 0; ordinal < kVexEventTableSize; ++ordinal) {
    if (!listed[ordinal]) {
      EXPECT_EQ(table_->entries[ordinal], nullptr) << "ordinal " << ordinal;
    }
  }
}

// Loading bound the library: a report by ordinal is counted by the reading
// calls by name, and the event thread starts and stops.
TEST_F(VexEventLibraryTest, LoadedLibraryReportsAndReads) {
  // Started by ordinal and stopped by name at the end, so the two routes must act on the same
  // library state.
  ASSERT_EQ(ByOrdinal<ThreadFn>(kOrdinalEventCreateThread)(), 0);
  const auto report = ByOrdinal<ReportFn>(kOrdinalELReportEvent);
  ASSERT_EQ(report(0u, 1u, 1000u, 2u, 4u, 5u, 0u), 0);
  ASSERT_EQ(report(0u, 1u, 1001u, 2u, 0u), 0);
  EventFileHandle* handle = nullptr;
  ASSERT_EQ(ByName<OpenFn>("EventFileOpen")(0, &handle), err::kSuccess);
  EventStatistics stats{};
  // These checks use EXPECT, so a failure still lets the handle be closed and the thread be
  // stopped before the library is unloaded.
  EXPECT_EQ(ByName<StatisticsFn>("EventGetStatistics")(handle, &stats), err::kSuccess);
  EXPECT_EQ(stats.count, 2u);
  // Only the distance is tested: two reports in a row are numbered n and n + 1, whatever n the log
  // starts with.
  EXPECT_EQ(stats.last - stats.first, 1u);
  EXPECT_EQ(ByName<CloseFn>("EventFileClose")(handle), err::kSuccess);
  EXPECT_EQ(ByName<ThreadFn>("EventCloseThread")(), 0);
}

}  // namespace
}  // namespace kestrel::eventlog
