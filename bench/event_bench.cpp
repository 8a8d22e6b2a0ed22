// Events per second: from ELReportEvent through the shared queue and the
// event thread into the log file, with one and with four reporting threads;
// the same through the daemon's control code 0x830121A7, as a process
// without the mapping reports; the daemon's own ordinal 4 from one and from
// eight threads of one process, as its loop threads report; RingAppend
// alone; and the cost of an event that the log does not want.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "coredriver/kernel_exports.h"

#include "driverchannel/control_codes.h"
#include "driverchannel/driver_channel.h"
#include "registry/registry.h"
#include "report/event_library.h"
#include "report/event_report.h"
#include "report/event_thread.h"
#include "ring/event_file.h"
#include "ring/event_record.h"
#include "ring/ring.h"
#include "testsupport/temp_root.h"
#include "vexdrv/core_services.h"
#include "vexdrv/event_batch.h"
#include "vexdrv/log_control_block_host.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::eventlog {
namespace {

// Log 0 takes types 1 to 5 of sources 1 to 3 in the default tree; type 6 is
// not in its mask.
constexpr std::uint32_t kLog = 0;
constexpr std::uint32_t kSource = 1;
constexpr std::uint32_t kWantedType = 2;
constexpr std::uint32_t kUnwantedType = 6;

// One daemon, the event library and its thread for the whole run.
class EventPath {
 public:
  EventPath() {
    driver::DriverClose();
    reg::CloseAllHives();
    ok_ = daemon_.Start(root_.path()) && LoadEventLibrary() == err::kSuccess && EventCreateThread() == 0;
  }
  ~EventPath() {
    EventCloseThread();
    UnloadEventLibrary();
    driver::DriverClose();
    daemon_.Stop(SIGTERM);
  }
  bool ok() const { return ok_; }

  // Sequence number the log file gives its next record.
  std::uint32_t NextSequence() const {
    const std::span<std::byte> file = EventLogSlots()[kLog].view();
    if (file.size() < sizeof(EventFileHeader)) return 0;
    EventFileHeader header;
    std::memcpy(&header, file.data(), sizeof header);
    return header.next_sequence;
  }

 private:
  test::TempRoot root_;
  vexdrv::test::DaemonProcess daemon_;
  bool ok_ = false;
};

EventPath& Path() {
  static EventPath path;
  return path;
}

// One event with the count as its argument; false when it was refused.
using Reporter = bool (*)(std::uint32_t i);

bool ReportDirectly(std::uint32_t i) { return ELReportEvent(kLog, kSource, 1000, kWantedType, 4u, i, 0u) == 0; }

bool ReportThroughTheDaemon(std::uint32_t i) {
  EventRecord head{};
  head.log_id = kLog;
  head.source_id = kSource;
  head.message_id = 1000;
  head.event_type = kWantedType;
  std::byte args[6] = {std::byte{4}};
  std::memcpy(args + 1, &i, sizeof(i));
  std::byte record[kMaxRecordLength];
  const std::size_t length = BuildEventRecord(head, args, record);
  std::uint32_t status = 0;
  std::uint32_t returned = 0;
  return driver::DriverRequestStateless(driver::kCodeQueueEvent, record, static_cast<std::uint32_t>(length), &status,
                                        sizeof(status), &returned);
}

// Each iteration reports a batch from `threads` threads and waits until the
// event thread has written every record of it into the file.
void ReportToFile(benchmark::State& state, Reporter report) {
  EventPath& path = Path();
  if (!path.ok()) {
    state.SkipWithError("daemon or event library did not start");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  constexpr std::uint32_t kBatch = 20000;
  std::int64_t failed = 0;
  for (auto _ : state) {
    const std::uint32_t target = path.NextSequence() + kBatch;
    std::vector<std::thread> reporters;
    std::vector<std::int64_t> failures(threads, 0);
    for (int t = 0; t < threads; ++t) {
      reporters.emplace_back([t, threads, report, &failures] {
        for (std::uint32_t i = t; i < kBatch; i += threads) {
          if (!report(i)) ++failures[t];
        }
      });
    }
    for (auto& reporter : reporters) reporter.join();
    std::int64_t batch_failed = 0;
    for (const std::int64_t f : failures) batch_failed += f;
    failed += batch_failed;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (static_cast<std::int32_t>(path.NextSequence() + batch_failed - target) < 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        state.SkipWithError("records did not reach the file");
        return;
      }
      std::this_thread::yield();
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["failed"] = static_cast<double>(failed);
}

void BM_ReportToFile(benchmark::State& state) { ReportToFile(state, ReportDirectly); }
BENCHMARK(BM_ReportToFile)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QueueCodeToFile(benchmark::State& state) { ReportToFile(state, ReportThroughTheDaemon); }
BENCHMARK(BM_QueueCodeToFile)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// The early test of an event the log does not want: no record is built.
void BM_UnwantedEvent(benchmark::State& state) {
  if (!Path().ok()) {
    state.SkipWithError("daemon or event library did not start");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ELReportEvent(kLog, kSource, 1000, kUnwantedType, 0u));
  }
}
BENCHMARK(BM_UnwantedEvent);

// The daemon's log control block in this process, on a root of its own,
// with a thread that empties the queue as the event thread does: all of it,
// a take at a time, each take appended to a ring as big as a log file's
// outside the queue's mutex, then a pause. Made only when its benchmarks
// run, after the daemon above if that runs too: the root is the process's.
class InProcessQueue {
 public:
  InProcessQueue() {
    ok_ = host_.Start() == err::kSuccess;
    if (ok_) drain_ = std::thread([this] { Drain(); });
  }
  ~InProcessQueue() {
    stop_.store(true);
    if (drain_.joinable()) drain_.join();
    host_.Stop();
  }
  bool ok() const { return ok_; }
  // Off: the queue fills and then refuses every record, as in a daemon with
  // no event thread.
  void SetDraining(bool draining) { draining_.store(draining); }

 private:
  void Drain() {
    std::array<std::byte, 4096> records;  // what DrainQueue takes per hold of the mutex
    std::vector<std::byte> log(kRingHeaderSize + 2 * 1024 * 1024);
    RingInit(log, kRingDropOldest);
    while (!stop_.load()) {
      for (std::size_t taken; draining_.load() && (taken = host_.queue()->Take(records).bytes) != 0;) {
        for (std::span<const std::byte> left(records.data(), taken); !left.empty();) {
          const std::size_t length = ReadEventRecordHead(left)->length;
          RingAppend(log, left.first(length));
          left = left.subspan(length);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  test::TempRoot root_;
  vexdrv::LogControlBlockHost host_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> draining_{true};
  std::thread drain_;
};

// The CPU time the calling thread has used.
std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Stands for a loop thread's other work between two events: `rounds` steps
// of a generator whose result is kept.
std::uint64_t OtherWork(std::uint32_t rounds, std::uint64_t x) {
  for (std::uint32_t i = 0; i < rounds; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  return x;
}

// CPU time of `threads` threads that each run `round` `rounds` times, after
// `work` rounds of other work each time.
template <class Round>
std::chrono::nanoseconds ThreadsCpuTime(int threads, std::uint32_t rounds, std::uint32_t work, Round round) {
  std::vector<std::thread> workers;
  std::vector<std::chrono::nanoseconds> spent(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, rounds, work, &round, &spent] {
      const std::chrono::nanoseconds start = ThreadCpuTime();
      std::uint64_t x = 88172645463325252ULL + t;
      for (std::uint32_t i = 0; i < rounds; ++i) {
        x = OtherWork(work, x);
        round(t);
      }
      benchmark::DoNotOptimize(x);
      spent[t] = ThreadCpuTime() - start;
    });
  }
  for (auto& worker : workers) worker.join();
  std::chrono::nanoseconds total{0};
  for (const auto s : spent) total += s;
  return total;
}

// Ordinal 4 from `threads` threads, with the three texts of the web filter's
// "removed" event, each thread doing range(1) rounds of other work between
// two events: none, the threads only report and meet on the queue all the
// time; 500 (about 1.5 us, a busy loop thread's time between two removed
// elements of a page), they meet often; 5000 (about 15 us), now and then.
// range(2) 1: the queue is drained as it fills; 0: it is full and refuses
// every record, as in a daemon with no event thread.
// Besides the rate: the CPU time the reporting threads spend per event
// (spinning and sleeping for the queue included, the other work's time,
// measured alone in the same iteration, taken off), which is what the
// daemon's loop threads pay; and the time a call takes, sleeps included.
void BM_CoreOrdinal(benchmark::State& state) {
  static InProcessQueue queue;
  if (!queue.ok()) {
    state.SkipWithError("log control block did not start");
    return;
  }
  const auto report = vexdrv::CoreExports().Get<coredriver::kOrdinalReportEvent>();
  const int threads = static_cast<int>(state.range(0));
  const auto work = static_cast<std::uint32_t>(state.range(1));
  queue.SetDraining(state.range(2) != 0);
  const auto per_batch = static_cast<std::uint32_t>(state.range(3));
  const std::uint32_t per_thread = work == 0 ? 20000 : 5000;  // whole batches
  std::vector<std::optional<vexdrv::EventBatch>> batches(threads);
  std::vector<std::uint32_t> in_batch(threads, 0);
  std::vector<std::int64_t> failures(threads, 0);
  std::vector<std::chrono::nanoseconds> in_calls(threads, std::chrono::nanoseconds{0});
  std::chrono::nanoseconds cpu{0};
  for (auto _ : state) {
    const std::chrono::nanoseconds alone = ThreadsCpuTime(threads, per_thread, work, [](int) {});
    const std::chrono::nanoseconds with_events = ThreadsCpuTime(threads, per_thread, work, [&](int t) {
      const auto start = std::chrono::steady_clock::now();
      if (per_batch != 0 && !batches[t]) batches[t].emplace();
      if (report(3, 1, 1055, 16, 3u, "IMG", 3u, "http://ads.example.com/banner/728x90.gif", 3u, "pattern", 0u) != 0) {
        ++failures[t];
      }
      if (per_batch != 0 && ++in_batch[t] == per_batch) {
        batches[t].reset();
        in_batch[t] = 0;
      }
      in_calls[t] += std::chrono::steady_clock::now() - start;
    });
    cpu += with_events - alone;
  }
  std::int64_t failed = 0;
  std::chrono::nanoseconds in_call{0};
  for (int t = 0; t < threads; ++t) {
    failed += failures[t];
    in_call += in_calls[t];
  }
  const double events = static_cast<double>(state.iterations() * threads * per_thread);
  state.SetItemsProcessed(state.iterations() * threads * per_thread);
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["cpu_ns_per_event"] = static_cast<double>(cpu.count()) / events;
  state.counters["ns_in_call"] = static_cast<double>(in_call.count()) / events;
}
BENCHMARK(BM_CoreOrdinal)
    ->Args({1, 0, 1, 0})
    ->Args({2, 0, 1, 0})
    ->Args({8, 0, 1, 0})
    ->Args({8, 500, 1, 0})
    ->Args({8, 5000, 1, 0})
    ->Args({15, 0, 1, 0})
    ->Args({15, 500, 1, 0})
    ->Args({15, 5000, 1, 0})
    ->Args({1, 0, 0, 0})
    ->Args({8, 500, 0, 0})
    ->Args({15, 500, 0, 0})
    ->Args({1, 0, 1, 50})
    ->Args({8, 500, 1, 50})
    ->Args({15, 0, 1, 50})
    ->Args({15, 500, 1, 50})
    ->Args({15, 500, 0, 50})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A 64-byte record appended to a 64 KiB ring, which is emptied when full.
void BM_RingAppend(benchmark::State& state) {
  std::vector<std::byte> ring(64 * 1024);
  RingInit(ring, 0);
  EventRecord head{};
  head.log_id = kLog;
  head.source_id = kSource;
  head.message_id = 1000;
  head.event_type = kWantedType;
  const std::vector<std::byte> args(64 - kMinRecordLength, std::byte{0});
  std::byte record[kMaxRecordLength];
  const std::size_t length = BuildEventRecord(head, args, record);
  const std::span<const std::byte> bytes(record, length);
  for (auto _ : state) {
    if (RingAppend(ring, bytes) != err::kSuccess) RingClear(ring);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingAppend);

}  // namespace
}  // namespace kestrel::eventlog
