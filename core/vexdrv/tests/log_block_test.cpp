// The daemon's log control block in one process: the queue codes as the
// control device hands them over, the logging event, the attach count, and
// the records that ordinal 4 of a module queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "config/log_control_block_location.h"
#include "coredriver/kernel_exports.h"
#include "device/device_router.h"
#include "driverchannel/control_codes.h"
#include "kernel/pool.h"
#include "objects/event.h"
#include "objects/shared_memory.h"
#include "registry/registry.h"
#include "ring/event_record.h"
#include "settings/settings.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_root.h"
#include "vexdrv/core_device.h"
#include "vexdrv/core_services.h"
#include "vexdrv/event_batch.h"
#include "vexdrv/log_control_block_host.h"
#include "vexdrv/tests/module_fixture.h"

namespace kestrel::vexdrv::test {
namespace {

using eventlog::kEventQueueCapacity;

// 100-ns units since 1601 of the clock now, for bounding a stamp.
std::uint64_t ClockFileTime() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return 116444736000000000ULL + static_cast<std::uint64_t>(ns) / 100;
}

std::vector<std::byte> Text(const std::string& text) {
  std::vector<std::byte> args{std::byte{3}};
  for (char c : text) args.push_back(static_cast<std::byte>(c));
  args.push_back(std::byte{0});
  args.push_back(std::byte{0});
  return args;
}

std::vector<std::byte> Record(std::uint8_t log, std::uint8_t source, std::uint32_t message, std::uint8_t type,
                              const std::vector<std::byte>& args) {
  eventlog::EventRecord head{};
  head.message_id = message;
  head.log_id = log;
  head.source_id = source;
  head.event_type = type;
  std::vector<std::byte> record(eventlog::kMaxRecordLength);
  record.resize(eventlog::BuildEventRecord(head, args, record));
  return record;
}

template <typename T>
T At(const std::vector<std::byte>& bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

struct Answer {
  bool success = false;
  std::uint32_t returned = 0;
  std::vector<std::uint8_t> output;
};

// Through the core's device handler, as the control device calls it.
Answer Control(std::uint32_t code, const std::vector<std::byte>& input, std::uint32_t output_size) {
  Answer a;
  a.output.assign(output_size, 0);
  a.success = CoreDeviceControl(code, input.empty() ? nullptr : input.data(), static_cast<std::uint32_t>(input.size()),
                                a.output.data(), output_size, &a.returned);
  return a;
}

std::uint32_t Word(const Answer& a) {
  std::uint32_t word = 0xFFFFFFFF;
  if (a.output.size() >= 4) std::memcpy(&word, a.output.data(), 4);
  return word;
}

class LogBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Start(), err::kSuccess); }
  void TearDown() override { reg::CloseAllHives(); }

  std::vector<std::vector<std::byte>> Queued() const { return host_.queue()->Snapshot(); }

  kestrel::test::TempRoot root_;
  LogControlBlockHost host_;
};

TEST_F(LogBlockTest, QueueingStampsTheTimeAndClearsTheSequence) {
  std::vector<std::byte> record = Record(3, 1, 1055, 16, Text("http://ads.example/x.gif"));
  const std::uint32_t garbage = 77;
  std::memcpy(record.data() + 4, &garbage, 4);
  const std::uint64_t before = ClockFileTime();
  const Answer a = Control(driver::kCodeQueueEvent, record, 4);
  const std::uint64_t after = ClockFileTime();
  ASSERT_TRUE(a.success);
  EXPECT_EQ(a.returned, 4u);
  EXPECT_EQ(Word(a), 0u);  // far from half full

  const auto queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  const std::vector<std::byte>& q = queued[0];
  ASSERT_EQ(q.size(), record.size());
  EXPECT_EQ(At<std::uint32_t>(q, 4), 0u);
  const auto stamp = At<std::uint64_t>(q, 8);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // Everything else as given.
  EXPECT_TRUE(std::equal(q.begin() + 16, q.end(), record.begin() + 16));
  EXPECT_EQ(At<std::uint32_t>(q, 0), At<std::uint32_t>(record, 0));
}

TEST_F(LogBlockTest, RecordsThatAreNotWellFormedAreRefused) {
  const std::vector<std::byte> good = Record(0, 3, 1054, 2, Text("x"));
  auto changed = [&](std::size_t offset, std::byte value) {
    std::vector<std::byte> r = good;
    r[offset] = value;
    return r;
  };
  std::vector<std::byte> longer = good;
  longer.push_back(std::byte{0});
  longer.push_back(std::byte{0});
  struct Case {
    const char* what;
    std::vector<std::byte> input;
  };
  const Case cases[] = {
      {"no input (a plain value)", {}},
      {"cut short", std::vector<std::byte>(good.begin(), good.end() - 2)},
      {"more bytes than its length", longer},
      {"trailing copy differs", changed(good.size() - 2, std::byte{0x7E})},
      {"log id 16", changed(20, std::byte{16})},
      {"type 32", changed(22, std::byte{32})},
      {"message 999", Record(0, 3, 999, 2, Text("x"))},
      {"argument type 9", Record(0, 3, 1054, 2, {std::byte{9}, std::byte{0}})},
      {"data length wrong", changed(2, std::byte{1})},
  };
  for (const Case& c : cases) EXPECT_FALSE(Control(driver::kCodeQueueEvent, c.input, 4).success) << c.what;
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(host_.queue()->Dropped(), 0u);  // refused, not dropped
  EXPECT_TRUE(Control(driver::kCodeQueueEvent, good, 4).success);
}

// Records of one length until the queue refuses them.
struct Filling {
  std::vector<std::uint32_t> words;  // status word of each accepted record
  std::size_t accepted = 0;
  std::size_t refused = 0;
};

Filling FillQueue(const std::vector<std::byte>& record, std::size_t attempts) {
  Filling f;
  for (std::size_t i = 0; i < attempts; ++i) {
    const Answer a = Control(driver::kCodeQueueEvent, record, 4);
    if (a.success) {
      f.words.push_back(Word(a));
      ++f.accepted;
    } else {
      ++f.refused;
    }
  }
  return f;
}

TEST_F(LogBlockTest, DrainNowIsAnsweredFromHalfFull) {
  const std::vector<std::byte> record = Record(0, 3, 1054, 2, Text(std::string(95, 'h')));
  const std::size_t length = record.size();
  const std::size_t half = (kEventQueueCapacity - 4) / 2;
  const std::size_t first_with_bit = (half + length - 1) / length;  // records needed to hold half
  const Filling f = FillQueue(record, first_with_bit + 2);
  ASSERT_EQ(f.accepted, first_with_bit + 2);
  for (std::size_t i = 0; i < f.words.size(); ++i) {
    EXPECT_EQ(f.words[i], i + 1 >= first_with_bit ? eventlog::kQueueDrainNow : 0u) << "record " << i + 1;
  }
}

TEST_F(LogBlockTest, AFullQueueDropsNewRecordsAndCountsThem) {
  const std::vector<std::byte> first = Record(0, 3, 1054, 2, Text("first"));
  ASSERT_TRUE(Control(driver::kCodeQueueEvent, first, 4).success);
  const std::vector<std::byte> record = Record(0, 3, 1054, 2, Text(std::string(191, 'f')));
  const std::size_t room = (kEventQueueCapacity - 4 - first.size()) / record.size();
  const Filling f = FillQueue(record, room + 3);
  EXPECT_EQ(f.accepted, room);
  EXPECT_EQ(f.refused, 3u);
  EXPECT_EQ(host_.queue()->Dropped(), 3u);

  // Nothing older was given up for them; the count is visible in the block.
  const auto queued = Queued();
  ASSERT_EQ(queued.size(), room + 1);
  EXPECT_TRUE(std::equal(queued[0].begin() + 16, queued[0].end(), first.begin() + 16));
  const auto* bytes = reinterpret_cast<const std::byte*>(host_.block()) + eventlog::kEventQueueOffset;
  std::uint32_t in_block = 0;
  std::memcpy(&in_block, bytes + offsetof(eventlog::RingHeader, reserved), 4);
  EXPECT_EQ(in_block, 3u);
  // A small record still fits where a large one did not.
  const std::size_t used = first.size() + room * record.size();
  const std::vector<std::byte> small = Record(0, 3, 1054, 2, {std::byte{0}});
  EXPECT_EQ(Control(driver::kCodeQueueEvent, small, 4).success, used + small.size() <= kEventQueueCapacity - 4);
}

// Empties the queue as a drain does.
void TakeAll(EventQueue& queue) {
  std::vector<std::byte> out(eventlog::kEventQueueCapacity);
  while (queue.Take(out).bytes != 0) {
  }
}

// The event is set when a record goes into an empty queue, and when a
// registration finds records that nobody was woken for; a record behind
// others wakes nobody, since the thread was woken for the first.
TEST_F(LogBlockTest, TheLoggingEventIsSetWhenTheQueueStopsBeingEmpty) {
  obj::Event event;  // as the event thread opens it
  ASSERT_EQ(obj::Event::Open(eventlog::kLoggingEventName, &event), err::kSuccess) << "kept from the start";
  const std::vector<std::byte> record = Record(0, 1, 1000, 4, {std::byte{0}});
  EventQueue& queue = *host_.queue();

  ASSERT_TRUE(Control(driver::kCodeQueueEvent, record, 4).success);
  EXPECT_EQ(event.Wait(0).status, obj::WaitStatus::kTimeout) << "not registered yet";

  const Answer reg = Control(driver::kCodeRegisterLoggingEvent, {}, 64);
  ASSERT_TRUE(reg.success);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reg.output.data())), eventlog::kLoggingEventName);
  EXPECT_EQ(reg.returned, std::strlen(eventlog::kLoggingEventName) + 1);
  EXPECT_EQ(queue.LoggingRegistrations(), 1u) << "published for the reporters";
  EXPECT_EQ(event.Wait(0).status, obj::WaitStatus::kSignaled) << "the record queued before";

  ASSERT_TRUE(Control(driver::kCodeQueueEvent, record, 4).success);
  EXPECT_EQ(event.Wait(0).status, obj::WaitStatus::kTimeout) << "behind a record already woken for";

  TakeAll(queue);
  ASSERT_TRUE(Control(driver::kCodeQueueEvent, record, 4).success);
  EXPECT_EQ(event.Wait(0).status, obj::WaitStatus::kSignaled) << "into an empty queue";
  ASSERT_TRUE(Control(driver::kCodeRegisterLoggingEvent, {}, 0).success);
  EXPECT_EQ(queue.LoggingRegistrations(), 2u);
  EXPECT_EQ(event.Wait(0).status, obj::WaitStatus::kSignaled) << "a second registration also finds it";

  // A refused record sets nothing.
  TakeAll(queue);
  EXPECT_FALSE(Control(driver::kCodeQueueEvent, Record(0, 1, 999, 4, {std::byte{0}}), 4).success);
  EXPECT_EQ(event.Wait(0).status, obj::WaitStatus::kTimeout);

  ASSERT_TRUE(Control(driver::kCodeUnregisterLoggingEvent, {}, 0).success);
  ASSERT_TRUE(Control(driver::kCodeUnregisterLoggingEvent, {}, 0).success);
  EXPECT_FALSE(Control(driver::kCodeUnregisterLoggingEvent, {}, 0).success) << "no registration left";
  EXPECT_EQ(queue.LoggingRegistrations(), 0u);
  ASSERT_TRUE(Control(driver::kCodeQueueEvent, record, 4).success);
  EXPECT_EQ(event.Wait(0).status, obj::WaitStatus::kTimeout);
}

// Any account may register the logging event, so one connection must not
// count out another's registration (the event thread would stop waking).
TEST_F(LogBlockTest, AConnectionCountsOutOnlyItsOwnRegistrations) {
  device::DeviceRouter router;
  ASSERT_TRUE(router.Register(driver::kDeviceCore, CoreDeviceControl, CoreOpenCodes()));
  const auto call = [&](device::ClientId client, std::uint32_t code) {
    std::uint32_t returned = 0;
    return router.DispatchFrom(device::Caller{client, false}, code, nullptr, 0, nullptr, 0, &returned);
  };
  const EventQueue& queue = *host_.queue();
  ASSERT_EQ(call(1, driver::kCodeRegisterLoggingEvent), err::kSuccess);
  EXPECT_NE(call(2, driver::kCodeUnregisterLoggingEvent), err::kSuccess) << "not its registration";
  EXPECT_EQ(queue.LoggingRegistrations(), 1u);
  ASSERT_EQ(call(2, driver::kCodeRegisterLoggingEvent), err::kSuccess);
  ASSERT_EQ(call(2, driver::kCodeUnregisterLoggingEvent), err::kSuccess);
  ASSERT_EQ(call(2, driver::kCodeRegisterLoggingEvent), err::kSuccess);
  ASSERT_EQ(call(2, driver::kCodeRegisterLoggingEvent), err::kSuccess);
  EXPECT_EQ(queue.LoggingRegistrations(), 3u);
  LogBlockClientClosed(2);
  EXPECT_EQ(queue.LoggingRegistrations(), 1u) << "a closed connection's registrations end with it";
  ASSERT_EQ(call(1, driver::kCodeUnregisterLoggingEvent), err::kSuccess);
  EXPECT_EQ(queue.LoggingRegistrations(), 0u);
}

TEST_F(LogBlockTest, ObtainingAndReleasingCountInTheBlock) {
  EXPECT_FALSE(Control(driver::kCodeGetLogControlBlock, {}, sizeof(eventlog::LogControlBlockLocation) - 1).success);
  const Answer a = Control(driver::kCodeGetLogControlBlock, {}, sizeof(eventlog::LogControlBlockLocation));
  ASSERT_TRUE(a.success);
  ASSERT_EQ(a.returned, sizeof(eventlog::LogControlBlockLocation));
  eventlog::LogControlBlockLocation location{};
  std::memcpy(&location, a.output.data(), sizeof(location));
  EXPECT_EQ(location.size, eventlog::kLogControlBlockSize);

  // Another process maps it by the answered name and sees the daemon's block.
  reg::CloseAllHives();
  kestrel::test::ChildProcess child([&](kestrel::test::ChildProcess&) {
    obj::SharedMemory memory;
    if (obj::SharedMemory::Open(location.name, &memory) != err::kSuccess) return 1;
    if (memory.size() < location.size) return 2;
    const auto& block = *static_cast<const eventlog::LogControlBlock*>(memory.data());
    if (block.attach_count != 1 || block.queue_offset != eventlog::kEventQueueOffset) return 3;
    return block.logs[0].enabled == 1 && block.logs[0].file_size == 131072 ? 0 : 4;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Join(), 0);

  EXPECT_TRUE(Control(driver::kCodeReleaseLogControlBlock, {}, 0).success);
  EXPECT_EQ(host_.block()->attach_count, 0u);
  EXPECT_FALSE(Control(driver::kCodeReleaseLogControlBlock, {}, 0).success) << "nothing left to release";
  EXPECT_EQ(host_.block()->attach_count, 0u);
}

TEST(LogBlockStart, FillsTheBlockFromTheTreeAndKeepsWhatProcessesStillHold) {
  kestrel::test::TempRoot root;
  const std::vector<std::byte> record = Record(4, 1, 1100, 16, Text("cookie"));
  obj::SharedMemory held;  // a process that keeps the block across a restart
  {
    LogControlBlockHost first;
    ASSERT_EQ(first.Start(), err::kSuccess);  // a fresh root: the default tree
    const eventlog::LogConfig& privacy = first.block()->logs[4];
    EXPECT_EQ(privacy.enabled, 1u);
    EXPECT_EQ(privacy.file_size, 131072u);
    EXPECT_EQ(privacy.log_types, 0x3003Eu);
    EXPECT_EQ(privacy.log_events[0], 0x02);  // "HTTP Cookie" is source 1
    first.block()->logs[4].users = 2;        // two processes have the file open
    ASSERT_EQ(first.Queue(record).result, QueueResult::kQueued);
    ASSERT_EQ(obj::SharedMemory::Open(eventlog::kLogControlBlockName, &held), err::kSuccess);
  }
  using settings::ScopeMachine;
  ASSERT_TRUE(settings::SettingsWriteNumber(ScopeMachine, "Logs\\System", "FileSize", 100));
  ASSERT_TRUE(settings::SettingsWriteNumber(ScopeMachine, "Logs\\Privacy", "LoggingEnabled", 0));
  ASSERT_TRUE(settings::SettingsWriteNumber(ScopeMachine, "Logs\\Firewall", "LogTypes", 0x14));

  LogControlBlockHost host;
  ASSERT_EQ(host.Start(), err::kSuccess);
  const auto& block = *static_cast<const eventlog::LogControlBlock*>(held.data());
  EXPECT_EQ(block.logs[0].file_size, eventlog::kFallbackFileSize);
  EXPECT_EQ(block.logs[1].log_types, 0x14u);
  EXPECT_EQ(block.logs[4].enabled, 0u);
  EXPECT_EQ(block.logs[4].users, 2u);
  EXPECT_EQ(block.daemon_value, eventlog::kConfigAreaMark);
  const auto queued = host.queue()->Snapshot();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_TRUE(std::equal(queued[0].begin() + 16, queued[0].end(), record.begin() + 16));
  reg::CloseAllHives();
}

TEST(LogBlockStart, OnlyTheFirstStartedHostAnswers) {
  kestrel::test::TempRoot root;
  EXPECT_FALSE(Control(driver::kCodeGetLogControlBlock, {}, 68).success) << "no block yet";
  LogControlBlockHost first;
  LogControlBlockHost second;
  ASSERT_EQ(first.Start(), err::kSuccess);
  ASSERT_EQ(second.Start(), err::kSuccess);
  EXPECT_TRUE(first.active());
  EXPECT_FALSE(second.active());
  first.Stop();
  EXPECT_FALSE(Control(driver::kCodeGetLogControlBlock, {}, 68).success);
  reg::CloseAllHives();
}

// Ordinal 4 from eight threads of this process at once, with a drain taking
// records meanwhile or with none (then the queue fills), each record on its
// own or in batches of 50 as a loop round makes them: every record reported
// as queued is in the queue exactly once, in its thread's order, and every
// one reported as refused is not, but counted as dropped. A batched record is
// answered as queued when it is kept; whether it found room shows only in the
// drop count.
TEST_F(LogBlockTest, ThreadsReportingAtOnceGetTrueAnswersAndKeepTheirOrder) {
  constexpr std::uint32_t kThreads = 8;
  // 36-byte records: 12000 are more than the queue holds.
  constexpr std::uint32_t kPerThread = 1500;
  constexpr std::uint32_t kPerBatch = 50;
  const auto report = CoreExports().Get<coredriver::kOrdinalReportEvent>();
  for (const bool batched : {false, true}) {
    for (const bool draining : {true, false}) {
      SCOPED_TRACE(std::string(batched ? "batched, " : "one by one, ") + (draining ? "with a drain" : "without a drain"));
      TakeAll(*host_.queue());
      const std::uint32_t dropped_before = host_.queue()->Dropped();
      std::vector<std::vector<bool>> answered(kThreads, std::vector<bool>(kPerThread, false));
      std::vector<std::byte> taken;
      std::atomic<bool> reporting{true};
      std::thread drain;
      if (draining) {
        drain = std::thread([&] {
          std::vector<std::byte> out(4096);
          while (reporting.load()) {
            const eventlog::QueueTake take = host_.queue()->Take(out);
            taken.insert(taken.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(take.bytes));
          }
        });
      }
      std::vector<std::thread> reporters;
      for (std::uint32_t t = 0; t < kThreads; ++t) {
        reporters.emplace_back([&, t] {
          for (std::uint32_t i = 0; i < kPerThread; i += kPerBatch) {
            std::optional<EventBatch> batch;
            if (batched) batch.emplace();
            for (std::uint32_t j = i; j < i + kPerBatch; ++j) answered[t][j] = report(0, 3, 1054, 2, 4u, t, 4u, j, 0u) == 0;
          }
        });
      }
      for (auto& reporter : reporters) reporter.join();
      reporting.store(false);
      if (drain.joinable()) drain.join();
      for (const auto& record : Queued()) taken.insert(taken.end(), record.begin(), record.end());

      std::vector<std::uint32_t> next(kThreads, 0);  // the lowest index a thread's next queued record may have
      std::uint32_t in_queue = 0;
      for (std::span<const std::byte> rest(taken); !rest.empty(); ++in_queue) {
        const auto head = eventlog::ReadEventRecordHead(rest);
        ASSERT_TRUE(head);
        ASSERT_EQ(head->length, 36u);
        const std::vector<std::byte> record(rest.begin(), rest.begin() + head->length);
        rest = rest.subspan(head->length);
        const auto thread = At<std::uint32_t>(record, 24);
        const auto index = At<std::uint32_t>(record, 29);
        ASSERT_LT(thread, kThreads);
        ASSERT_TRUE(answered[thread][index]) << "thread " << thread << " record " << index << " was refused";
        // One by one, only a refused record may be missing before it.
        while (!batched && next[thread] < index && !answered[thread][next[thread]]) ++next[thread];
        if (batched) {
          ASSERT_GE(index, next[thread]) << "thread " << thread << ": doubled or out of order";
        } else {
          ASSERT_EQ(index, next[thread]) << "thread " << thread << ": lost, doubled or out of order";
        }
        next[thread] = index + 1;
      }
      std::uint32_t answered_queued = 0;
      for (const auto& answers : answered) {
        answered_queued += static_cast<std::uint32_t>(std::count(answers.begin(), answers.end(), true));
      }
      const std::uint32_t dropped = host_.queue()->Dropped() - dropped_before;
      if (batched) {
        EXPECT_EQ(answered_queued, kThreads * kPerThread);
        EXPECT_EQ(in_queue + dropped, kThreads * kPerThread) << "every record queued or counted";
      } else {
        EXPECT_EQ(in_queue, answered_queued);
        EXPECT_EQ(dropped, kThreads * kPerThread - answered_queued);
      }
      if (!draining) EXPECT_LT(in_queue, kThreads * kPerThread) << "the queue never filled";
    }
  }
}

// Records reported while a batch is open on the thread wait in it and go
// into the queue, stamped when reported and in their order, once it closes,
// or earlier when it has no room for the next; an inner batch changes
// nothing; the logging event is set once for the batch that met an empty queue.
TEST_F(LogBlockTest, ABatchQueuesItsRecordsWhenItCloses) {
  obj::Event event;
  ASSERT_EQ(obj::Event::Open(eventlog::kLoggingEventName, &event), err::kSuccess);
  ASSERT_TRUE(Control(driver::kCodeRegisterLoggingEvent, {}, 0).success);
  std::vector<std::vector<std::byte>> sent;
  for (int i = 0; i < 3; ++i) sent.push_back(Record(3, 1, 1055, 16, Text("element " + std::to_string(i))));
  const std::uint64_t before = ClockFileTime();
  {
    EventBatch batch;
    ASSERT_EQ(EventBatch::Open(), &batch);
    EXPECT_EQ(host_.Queue(sent[0]).result, QueueResult::kQueued);
    {
      EventBatch inner;
      EXPECT_EQ(EventBatch::Open(), &batch);
      EXPECT_EQ(host_.Queue(sent[1]).result, QueueResult::kQueued);
    }
    EXPECT_EQ(host_.Queue(Record(3, 1, 999, 16, Text("x"))).result, QueueResult::kInvalid);
    EXPECT_EQ(host_.Queue(sent[2]).result, QueueResult::kQueued);
    EXPECT_TRUE(Queued().empty()) << "nothing before the batch closes";
    EXPECT_EQ(event.Wait(0).status, obj::WaitStatus::kTimeout);
  }
  const std::uint64_t after = ClockFileTime();
  EXPECT_EQ(EventBatch::Open(), nullptr);
  EXPECT_EQ(event.Wait(0).status, obj::WaitStatus::kSignaled);
  const auto queued = Queued();
  ASSERT_EQ(queued.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(At<std::uint32_t>(queued[i], 4), 0u);
    EXPECT_GE(At<std::uint64_t>(queued[i], 8), before);
    EXPECT_LE(At<std::uint64_t>(queued[i], 8), after);
    EXPECT_TRUE(std::equal(queued[i].begin() + 16, queued[i].end(), sent[i].begin() + 16)) << "record " << i;
  }

  // More than a batch holds: the first ones go while it is open, none is lost.
  TakeAll(*host_.queue());
  const std::vector<std::byte> large = Record(3, 1, 1055, 16, Text(std::string(400, 'u')));
  constexpr std::size_t kLarge = 100;
  {
    EventBatch batch;
    for (std::size_t i = 0; i < kLarge; ++i) ASSERT_EQ(host_.Queue(large).result, QueueResult::kQueued);
    EXPECT_FALSE(Queued().empty());
    EXPECT_LT(Queued().size(), kLarge);
  }
  EXPECT_EQ(Queued().size(), kLarge);

  // Into a queue with room for some: the rest are counted as dropped.
  const std::size_t room = (kEventQueueCapacity - 4) / large.size() - kLarge;
  const std::uint32_t dropped_before = host_.queue()->Dropped();
  {
    EventBatch batch;
    for (std::size_t i = 0; i < room + 5; ++i) host_.Queue(large);
  }
  EXPECT_EQ(Queued().size(), kLarge + room);
  EXPECT_EQ(host_.queue()->Dropped() - dropped_before, 5u);
}

using ModuleEventTest = ModuleTest;

// The module's ordinal 4 report queues the record that a user-mode report
// with the same arguments sends through 0x830121A7.
TEST_F(ModuleEventTest, OrdinalFourQueuesTheSameBytesAsTheQueueCode) {
  kern::FailNthAllocation(1);
  harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.1");
  kern::ClearAllocationFaults();
  const std::vector<std::byte> expected = Record(0, 3, 1054, 2, Text("TESTSIFT state allocation failed"));
  ASSERT_TRUE(Control(driver::kCodeQueueEvent, expected, 4).success);

  const auto queued = harness_.log_block().queue()->Snapshot();
  ASSERT_EQ(queued.size(), 2u);
  for (const auto& record : queued) {
    ASSERT_EQ(record.size(), expected.size());
    EXPECT_TRUE(std::equal(record.begin(), record.begin() + 8, expected.begin()));
    EXPECT_TRUE(std::equal(record.begin() + 16, record.end(), expected.begin() + 16));
    EXPECT_GT(At<std::uint64_t>(record, 8), 116444736000000000ULL);
  }
}

}  // namespace
}  // namespace kestrel::vexdrv::test
