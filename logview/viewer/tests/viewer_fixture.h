// A vexdrv on the case's own root, libvexevent bound to it, and helpers that
// report events through the library as the suite's components do.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "qtbase/testsupport/qt_app.h"
#include "testsupport/temp_root.h"
#include "vexdrv/tests/daemon_process.h"
#include "viewer/event_library.h"
#include "viewer/open_logs.h"

namespace kestrel::logview::test {

// Message ids of the catalogue that the tests report with.
inline constexpr std::uint32_t kTextMessage = 1302;  // "%1", the System log's alert lines
inline constexpr std::uint32_t kUrlMessage = 1060;   // "%1", a visited URL
inline constexpr std::uint32_t kConnectionMessage = 10000;
inline constexpr std::uint32_t kDirectionTo = 805;   // catalogue string

class ViewerTest : public kestrel::test::QtTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  const EventCalls& calls() const { return *calls_; }
  OpenLogs& logs() { return *logs_; }

  // An event with one to three text arguments; false when the library refused it.
  bool ReportTexts(std::uint32_t log_id, std::uint32_t message, std::uint32_t type,
                   const std::vector<std::string>& texts, std::uint32_t source = 1);
  bool ReportText(std::uint32_t log_id, std::uint32_t message, std::uint32_t type, const std::string& text,
                  std::uint32_t source = 1) {
    return ReportTexts(log_id, message, type, {text}, source);
  }
  // A Connections event of message 10000; `direction` is the text between
  // the remote and the local side.
  bool ReportConnection(std::uint32_t type, const std::string& remote, const std::string& direction,
                        const std::string& local, std::uint32_t sent, std::uint32_t received);
  // Records every type 1 to 17 on the log from now on.
  void RecordAllTypes(const char* log_name);

  kestrel::test::TempRoot root_;
  vexdrv::test::DaemonProcess daemon_;
  const EventCalls* calls_ = nullptr;
  OpenLogs* logs_ = nullptr;
};

}  // namespace kestrel::logview::test
