/*
 * Gives each test case a running daemon, the event library's call table and an OpenLogs over it,
 * and reports events through the library's exports. SetUp builds these in that order and TearDown
 * undoes them in reverse. The report helpers fetch their functions by ordinal, so they work only
 * between the two.
 */
#include "viewer_fixture.h"

#include <signal.h>

#include "registry/registry.h"

namespace kestrel::logview::test {
namespace {

using ReportFn = std::int32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, ...);
using SetTypesFn = err::Status (*)(const char*, std::uint32_t);

// The table's entries carry no type and the cast cannot check one, so Fn must match the real
// signature of the export at that ordinal.
template <typename Fn>
Fn Export(std::uint32_t ordinal) {
  return reinterpret_cast<Fn>(EventLibraryTable()->entries[ordinal]);
}

}  // namespace

void ViewerTest::SetUp() {
  QtTest::SetUp();
  reg::CloseAllHives();
  ASSERT_TRUE(daemon_.Start(root_.path()));
  calls_ = EventLibraryCalls();
  ASSERT_NE(calls_, nullptr);
  logs_ = new OpenLogs(calls_);
}

void ViewerTest::TearDown() {
  // The logs use the library's call table and so go before the library is released; the daemon is
  // stopped last.
  delete logs_;
  logs_ = nullptr;
  ReleaseEventLibrary();
  reg::CloseAllHives();
  EXPECT_EQ(daemon_.Stop(SIGTERM), 0);
}

// Each argument is passed as a type tag and a value, with tag 0 ending the list: one text "a" goes
// as 3, "a", 0. The length of a variadic call is fixed in the source, so each count has its own
// call, and none or more than three texts give false without reporting.
bool ViewerTest::ReportTexts(std::uint32_t log_id, std::uint32_t message, std::uint32_t type,
                             const std::vector<std::string>& texts, std::uint32_t source) {
  const auto report = Export<ReportFn>(eventlog::kOrdinalELReportEvent);
  const auto text = [&](std::size_t i) { return texts[i].c_str(); };
  switch (texts.size()) {
    case 1: return report(log_id, source, message, type, 3u, text(0), 0u) == 0;
    case 2: return report(log_id, source, message, type, 3u, text(0), 3u, text(1), 0u) == 0;
    case 3: return report(log_id, source, message, type, 3u, text(0), 3u, text(1), 3u, text(2), 0u) == 0;
    default: return false;
  }
}

bool ViewerTest::ReportConnection(std::uint32_t type, const std::string& remote, const std::string& direction,
                                  const std::string& local, std::uint32_t sent, std::uint32_t received) {
  const auto report = Export<ReportFn>(eventlog::kOrdinalELReportEvent);
  // 600,000,000 x 100 ns is 60 seconds. The variable makes it 64 bits wide in the variadic call,
  // where a bare literal would be passed as an int.
  const std::uint64_t one_minute = 600000000;  // in 100-ns units
  return report(5u, 1u, kConnectionMessage, type, 3u, remote.c_str(), 3u, "http", 3u, direction.c_str(), 3u,
                local.c_str(), 4u, 40000u, 5u, sent, 5u, received, 29u, one_minute, 0u) == 0;
}

void ViewerTest::RecordAllTypes(const char* log_name) {
  // 0x3FFFE has bits 1 to 17 set, one for each type, and bit 0 clear.
  ASSERT_EQ(Export<SetTypesFn>(eventlog::kOrdinalEventSetLogTypes)(log_name, 0x3FFFE), err::kSuccess);
}

}  // namespace kestrel::logview::test
