// The shared event queue across processes: reporters that die holding its
// mutex or in the middle of appending, many threads of several processes
// filling it with nobody but themselves to drain it, a process without the
// mapping that goes through the control code, and reporters beside vexserv's
// event thread and a follower.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/default_log_tree.h"
#include "config/log_control_block_location.h"
#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "objects/event.h"
#include "objects/mutex.h"
#include "registry/registry.h"
#include "report/drain_queue.h"
#include "report/event_library.h"
#include "report/event_report.h"
#include "report/event_thread.h"
#include "report/tests/report_fixture.h"
#include "ring/event_file.h"
#include "ring/event_record.h"
#include "ring/ring.h"
#include "settings/settings.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_root.h"

namespace kestrel::eventlog::test {
namespace {

using kestrel::test::ChildProcess;

// One record of log 0 as the file holds it; `value` is the first argument
// when it is a type-4 number.
struct Logged {
  std::uint32_t sequence = 0;
  std::uint32_t message = 0;
  std::uint32_t value = 0;
};

std::vector<Logged> ReadLog() {
  std::vector<Logged> records;
  const std::span<std::byte> ring = EventFileRing(EventLogSlots()[kLog].view());
  if (ring.empty() || RingUsed(ring) == 0) return records;
  std::byte buffer[kMaxRecordLength];
  std::optional<std::uint32_t> pos = RingHead(ring);
  while (pos && RingRead(ring, *pos, buffer) == err::kSuccess) {
    const EventRecord head = *ReadEventRecordHead(buffer);
    Logged logged{head.sequence, head.message_id, 0};
    if (buffer[kEventRecordHeadSize] == std::byte{4}) std::memcpy(&logged.value, buffer + kEventRecordHeadSize + 1, 4);
    records.push_back(logged);
    pos = RingNext(ring, *pos).pos;
  }
  return records;
}

// Whether the numbers run 1, 2, 3 ... without a gap.
bool Consecutive(const std::vector<Logged>& records) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].sequence != i + 1) return false;
  }
  return true;
}

// Waits for what another process brings about; false when it never came (a
// hang, not a speed measure).
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// A built program with its standard output into `out_fd` (or the test's).
pid_t Spawn(const std::string& name, const std::vector<std::string>& args, int out_fd = -1) {
  const std::string program = (kestrel::test::BinDir() / name).string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (out_fd >= 0) dup2(out_fd, STDOUT_FILENO);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

using SharedQueueTest = ReportTest;

// What a process killed holding the queue's mutex had written at the tail.
enum class LeftAtTail {
  kHalfRecord,       // half an append: a record cut short, the tail not moved
  kPublishedDamage,  // a broken record with the tail moved past it
};

// The next owner takes the abandoned mutex (nothing is dropped waiting for
// it) and finds a ring it can walk: half an append is never seen; a damaged
// record that was published is cut, with what it hid.
TEST_F(SharedQueueTest, ReporterKilledHoldingTheQueueMutexLeavesAQueueThatWorks) {
  struct Case {
    const char* what;
    LeftAtTail left;
    std::vector<std::uint32_t> logged;  // message ids in the log afterwards
  };
  const Case cases[] = {
      {"half a record", LeftAtTail::kHalfRecord, {1000, 1001, 1002}},
      {"published damage", LeftAtTail::kPublishedDamage, {1001, 1002}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t logged_before = ReadLog().size();
    ASSERT_EQ(ELReportEvent(kLog, kSource, 1000, kType, 0u), 0);
    reg::CloseAllHives();
    ChildProcess child([left = c.left](ChildProcess& self) {
      obj::Mutex lock;
      if (obj::Mutex::Open(kQueueMutexName, &lock) != err::kSuccess) return 1;
      if (lock.Wait(obj::kInfinite).status != obj::WaitStatus::kSignaled) return 2;
      const std::span<std::byte> ring = EventQueueRing();
      const std::uint32_t tail = RingTail(ring);
      std::byte* at = ring.data() + kRingHeaderSize + tail;
      const std::uint16_t length = 40;  // a record of 40 bytes, only its first 12 written
      std::memcpy(at, &length, sizeof(length));
      std::memset(at + 2, 0x5A, 10);
      if (left == LeftAtTail::kPublishedDamage) {
        const std::uint32_t moved = tail + length;
        std::memcpy(ring.data() + offsetof(RingHeader, tail), &moved, sizeof(moved));
      }
      self.Tell('h');
      pause();
      return 0;
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.Hear(), 'h');
    child.Kill();

    ASSERT_EQ(ELReportEvent(kLog, kSource, 1001, kType, 0u), 0);
    ASSERT_EQ(ELReportEvent(kLog, kSource, 1002, kType, 0u), 0);
    EXPECT_EQ(SharedQueue()->Dropped(), 0u);
    EXPECT_EQ(DrainQueue(), 0);
    const std::vector<Logged> records = ReadLog();
    ASSERT_GE(records.size(), logged_before);
    EXPECT_TRUE(Consecutive(records));
    std::vector<std::uint32_t> logged;
    for (std::size_t i = logged_before; i < records.size(); ++i) logged.push_back(records[i].message);
    EXPECT_EQ(logged, c.logged);
    EXPECT_EQ(QueuedBytes(), 0u);
  }
}

// Killed at whatever point of its appends the signal finds it, a reporter
// leaves exactly the records it finished, in order: none cut, none lost
// before them.
TEST_F(SharedQueueTest, ReporterKilledWhileAppendingLeavesOnlyWholeRecords) {
  // Fewer than half a queue of them, so that the reporter never drains.
  constexpr std::uint32_t kReports = 4000;
  static_assert(kReports * EventRecordLength(1) < kEventQueueCapacity / 2);
  reg::CloseAllHives();
  ChildProcess child([](ChildProcess& self) {
    for (std::uint32_t i = 0; i < kReports; ++i) {
      if (ELReportEvent(kLog, kSource, 1000 + i, kType, 0u) != 0) return 1;
      if (i == 0) self.Tell('r');
    }
    pause();
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Hear(), 'r');
  child.Kill();

  ASSERT_EQ(ELReportEvent(kLog, kSource, 60000, kType, 0u), 0);
  EXPECT_EQ(DrainQueue(), 0);
  const std::vector<Logged> records = ReadLog();
  ASSERT_GE(records.size(), 2u);
  EXPECT_TRUE(Consecutive(records));
  EXPECT_EQ(records.back().message, 60000u);
  for (std::size_t i = 0; i + 1 < records.size(); ++i) ASSERT_EQ(records[i].message, 1000 + i);
}

// A process that has not mapped the block reports through 0x830121A7; the
// daemon queues the record and wakes the event thread for it.
TEST_F(SharedQueueTest, ProcessWithoutTheMappingQueuesThroughTheControlCode) {
  ASSERT_EQ(EventCreateThread(), 0);
  reg::CloseAllHives();
  ChildProcess child([](ChildProcess&) {
    driver::DriverClose();  // a connection of its own, not the parent's
    EventRecord head{};
    head.log_id = kLog;
    head.source_id = kSource;
    head.event_type = kType;
    const std::byte args[] = {std::byte{4}, std::byte{7}, std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0}};
    std::byte record[kMaxRecordLength];
    for (std::uint32_t i = 0; i < 3; ++i) {
      head.message_id = 1100 + i;
      const std::size_t length = BuildEventRecord(head, args, record);
      std::uint32_t status = 0xFFFFFFFF;
      std::uint32_t returned = 0;
      if (!driver::DriverRequestStateless(driver::kCodeQueueEvent, record, static_cast<std::uint32_t>(length),
                                          &status, sizeof(status), &returned)) {
        return 1;
      }
      if (returned != sizeof(status) || status != 0) return 2;
    }
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Join(), 0);
  ASSERT_TRUE(Eventually([] { return ReadLog().size() == 3; }));
  const std::vector<Logged> records = ReadLog();
  EXPECT_TRUE(Consecutive(records));
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].message, 1100 + i);
    EXPECT_EQ(records[i].value, 7u);
  }
}

// Log 0 at the largest file size, so that it keeps every record of a run.
class LargeLogTest : public ReportTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateDefaultLogTree(), err::kSuccess);
    ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, "Logs\\System", "FileSize", kMaxFileSize));
    ReportTest::SetUp();
  }
};

// Each record carries its reporter in the message id and its count in the
// argument; every reporter's records must each be there once, in order.
void ExpectEveryRecordOnce(const std::vector<Logged>& records, std::uint32_t reporters, std::uint32_t each) {
  EXPECT_EQ(records.size(), std::size_t{reporters} * each);
  EXPECT_TRUE(Consecutive(records));
  std::map<std::uint32_t, std::uint32_t> next;  // reporter -> the count it must show next
  for (const Logged& r : records) {
    std::uint32_t& expected = next[r.message];
    ASSERT_EQ(r.value, expected) << "reporter " << r.message - 1000;
    ++expected;
  }
  EXPECT_EQ(next.size(), reporters);
}

// Four threads in each of three processes report until the queue has filled
// past half many times over; with no event thread, the reporters drain it
// themselves. Nothing is dropped, lost or written twice.
TEST_F(LargeLogTest, ThreadsOfSeveralProcessesFillAndDrainTheQueue) {
  constexpr int kProcesses = 3;
  constexpr int kThreads = 4;
  constexpr std::uint32_t kEach = 4000;  // 48000 records of 32 bytes: about six queues
  reg::CloseAllHives();
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<ChildProcess>([p](ChildProcess& self) {
      if (self.Hear() != 'g') return 1;
      std::vector<std::thread> threads;
      std::atomic<int> failed{0};
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failed, reporter = 1000 + p * kThreads + t] {
          for (std::uint32_t i = 0; i < kEach; ++i) {
            if (ELReportEvent(kLog, kSource, reporter, kType, 4u, i, 0u) != 0) ++failed;
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      return failed.load() == 0 ? 0 : 2;
    }));
    ASSERT_TRUE(children.back()->started());
  }
  for (const auto& child : children) child->Tell('g');
  for (const auto& child : children) EXPECT_EQ(child->Join(), 0);

  EXPECT_FALSE(ReadLog().empty()) << "the reporters drained";
  EXPECT_EQ(SharedQueue()->Dropped(), 0u);
  EXPECT_EQ(DrainQueue(), 0);
  ExpectEveryRecordOnce(ReadLog(), kProcesses * kThreads, kEach);
}

// The texts of the warnings that a follower printed, one per line.
std::vector<std::string> FollowedTexts(const std::string& out) {
  std::vector<std::string> texts;
  std::istringstream lines(out);
  std::string line;
  const std::string marker = "Предупреждение - ";
  while (std::getline(lines, line)) {
    const auto at = line.find(marker);
    if (at != std::string::npos) texts.push_back(line.substr(at + marker.size(), line.find('\r') - at - marker.size()));
  }
  return texts;
}

// Three reporting processes while vexserv's event thread drains and
// vexevents follows the log: the file holds every record once, numbered
// without a gap, and the follower shows each once.
TEST_F(LargeLogTest, ReportersBesideTheEventThreadAndAFollower) {
  constexpr int kProcesses = 3;
  constexpr std::uint32_t kEach = 300;
  constexpr std::uint32_t kWarning = 1056;  // "Предупреждение - %1"
  const std::string root = root_.path().string();
  reg::CloseAllHives();
  const pid_t vexserv = Spawn("vexserv", {"--root", root, "--foreground"});
  ASSERT_GT(vexserv, 0);
  ASSERT_TRUE(Eventually([] {
    obj::Event exit_event;
    return obj::Event::Open(kThreadExitEventName, &exit_event) == err::kSuccess;
  }));
  // The follower shows this one before the reporters start, so that theirs
  // come while it follows.
  ASSERT_EQ(ELReportEvent(kLog, kSource, kWarning, kType, 3u, "start", 0u), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t follower = Spawn("vexevents", {"--root", root, "--follow"}, out[1]);
  close(out[1]);
  ASSERT_GT(follower, 0);
  std::string printed;
  pollfd ready{out[0], POLLIN, 0};
  char chunk[4096];
  // What the follower prints, until it has shown `count` warnings.
  auto read_until = [&](std::size_t count) {
    while (FollowedTexts(printed).size() < count && poll(&ready, 1, 10000) == 1) {
      const ssize_t n = read(out[0], chunk, sizeof(chunk));
      if (n <= 0) return;
      printed.append(chunk, static_cast<std::size_t>(n));
    }
  };
  read_until(1);
  ASSERT_EQ(FollowedTexts(printed), std::vector<std::string>{"start"});

  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<ChildProcess>([p](ChildProcess&) {
      for (std::uint32_t i = 0; i < kEach; ++i) {
        const std::string text = std::to_string(p) + "-" + std::to_string(i);
        if (ELReportEvent(kLog, kSource, kWarning, kType, 3u, text.c_str(), 0u) != 0) return 1;
      }
      return 0;
    }));
  }
  for (const auto& child : children) EXPECT_EQ(child->Join(), 0);

  const std::size_t expected = std::size_t{kProcesses} * kEach + 1;
  read_until(expected);
  kill(follower, SIGTERM);
  EXPECT_EQ(vexdrv::test::WaitForExit(follower), 0);
  close(out[0]);
  kill(vexserv, SIGTERM);
  EXPECT_EQ(vexdrv::test::WaitForExit(vexserv), 0);

  std::set<std::string> wanted{"start"};
  for (int p = 0; p < kProcesses; ++p) {
    for (std::uint32_t i = 0; i < kEach; ++i) wanted.insert(std::to_string(p) + "-" + std::to_string(i));
  }
  const std::vector<std::string> texts = FollowedTexts(printed);
  EXPECT_EQ(texts.size(), expected);
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), wanted) << "each shown, none twice";

  const std::vector<Logged> records = ReadLog();
  EXPECT_EQ(records.size(), expected);
  EXPECT_TRUE(Consecutive(records));
}

}  // namespace
}  // namespace kestrel::eventlog::test
