// The kernel exports by ordinal.
#include <cstdarg>

#include "coredriver/filter_results.h"
#include "iphook/ip_hook.h"
#include "report/event_arguments.h"
#include "ring/event_record.h"
#include "vexdrv/core_services.h"
#include "vexdrv/core_settings.h"
#include "vexdrv/event_batch.h"
#include "vexdrv/filter_core.h"
#include "vexdrv/log_control_block_host.h"

namespace kestrel::vexdrv {
namespace {

using namespace coredriver;
using eventlog::EncodeEventArguments;
using eventlog::EncodedArguments;
using eventlog::kEventRejected;
using eventlog::kEventTooLong;

// Any answer of ordinal 15 but 2 lets the packet filter use the hook.
constexpr std::uint32_t kIpHookUsable = 0;

std::uint32_t RegisterDriver(const char* filter_name, InitCallback init) {
  FilterCore* core = FilterCore::Current();
  return core ? core->AnnounceFilter(filter_name, init) : kStatusUnsuccessful;
}

// The record goes to the event queue of the shared log control block, which
// stamps its time; -1 when there is no block or the queue dropped it. Built
// without allocation: the loop threads report one event per removed element,
// into the batch of their round when one is open (see EventBatch).
std::int32_t ReportEvent(std::uint32_t log_id, std::uint32_t source_id, std::uint32_t message_id,
                         std::uint32_t event_type, ...) {
  const std::uint8_t log = static_cast<std::uint8_t>(log_id);
  const std::uint8_t type = static_cast<std::uint8_t>(event_type);
  if (log > 15 || type > 31 || message_id < 1000) return kEventRejected;
  EncodedArguments arguments;
  std::va_list args;
  va_start(args, event_type);
  const std::int32_t status = EncodeEventArguments(args, &arguments);
  va_end(args);
  if (status != 0) return status;

  eventlog::EventRecord head{};
  head.message_id = message_id;
  head.log_id = log;
  head.source_id = static_cast<std::uint8_t>(source_id);
  head.event_type = type;
  LogControlBlockHost* block = LogControlBlockHost::Current();
  if (EventBatch* batch = block ? EventBatch::Open() : nullptr) {
    const std::size_t length = eventlog::BuildEventRecord(head, arguments.data(), batch->Room());
    if (length == 0) return kEventTooLong;
    batch->Keep(length);
    return 0;
  }
  std::byte record[eventlog::kMaxRecordLength];
  const std::size_t length = eventlog::BuildEventRecord(head, arguments.data(), record);
  if (length == 0) return kEventTooLong;
  if (!block || block->Queue(std::span(record, length)).result != QueueResult::kQueued) return kEventRejected;
  return 0;
}

// The core watches no port of its own yet.
std::uint32_t PortWatched(std::uint32_t, std::uint32_t) { return 0; }

std::uint32_t CoreActive() { return FilterCore::Current() ? 1 : 0; }

std::uint32_t BeforeAttachRetries() { return kStatusSuccess; }

// The IP hook stand-in exists while vexdrv's packet path runs; without it
// the packet filter takes its own path.
std::uint32_t IpHookMode() { return iphook::IpHookAvailable() ? kIpHookUsable : kIpHookNotAvailable; }

ModuleHandle ObtainModule(const char* name) {
  FilterCore* core = FilterCore::Current();
  return core ? core->ObtainModule(name) : nullptr;
}

void ReleaseModule(ModuleHandle module) {
  if (FilterCore* core = FilterCore::Current()) core->ReleaseModule(module);
}

KernelExports MakeExports() {
  KernelExports t{};
  t.Set<2>(RegisterDriver);
  t.Set<3>(ReadNumberSetting);
  t.Set<4>(ReportEvent);
  t.Set<5>(CloseSettingsKey);
  t.Set<6>(EnumValueName);
  t.Set<7>(OpenSettingsKey);
  t.Set<8>(EnumKeyName);
  t.Set<12>(PortWatched);
  t.Set<13>(CoreActive);
  t.Set<14>(BeforeAttachRetries);
  t.Set<15>(IpHookMode);
  t.Set<16>(ObtainModule);
  t.Set<17>(ReleaseModule);
  return t;
}

}  // namespace

const KernelExports& CoreExports() {
  static const KernelExports table = MakeExports();
  return table;
}

}  // namespace kestrel::vexdrv
