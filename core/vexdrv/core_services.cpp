/*
 * Fills the table of plain functions that filter modules call, and adapts them to the pool, the
 * settings or the active FilterCore. Functions that need the core look it up on each call, so the
 * table is built once and stays valid while cores come and go. When a module gives back a lent
 * record, only its address and kind are passed on, and the core finds the connection that lent it.
 */
#include "vexdrv/core_services.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "coredriver/alert_record.h"
#include "coredriver/filter_results.h"
#include "kernel/pool.h"
#include "vexdrv/core_settings.h"
#include "vexdrv/filter_core.h"

namespace kestrel::vexdrv {
namespace {

using namespace coredriver;

void* Allocate(std::size_t size, std::uint32_t) { return kern::PoolAllocate(size, kModulePoolTag); }

void Free(void* block) { kern::PoolFree(block); }

FilterRegistration RegisterFilter(RegistrationCookie cookie, std::uint32_t device_type, std::uint32_t value_1,
                                  std::uint32_t value_2, std::uint32_t value_3, std::uint32_t value_4,
                                  const FilterDescriptor* descriptor) {
  FilterCore* core = FilterCore::Current();
  return core ? core->Register(cookie, device_type, {value_1, value_2, value_3, value_4}, descriptor) : nullptr;
}

std::uint32_t Deregister(FilterRegistration registration) {
  FilterCore* core = FilterCore::Current();
  return core ? core->Deregister(registration) : kStatusUnsuccessful;
}

// The kind must match the one the record was lent under: a flush passed here counts as a stray
// return and stays lent.
void ContinueDisconnect(PendingRequest request, std::uint32_t) {
  if (FilterCore* core = FilterCore::Current()) core->ContinueRequest(request, LentKind::kDisconnect);
}

void ContinueFlush(PendingRequest request, std::uint32_t) {
  if (FilterCore* core = FilterCore::Current()) core->ContinueRequest(request, LentKind::kFlush);
}

void ReleaseBlock(PacketRecord* block, std::uint32_t) {
  if (FilterCore* core = FilterCore::Current()) core->ReleaseBlock(block);
}

void ReleaseSend(SendRecord* request, std::uint32_t) {
  if (FilterCore* core = FilterCore::Current()) core->ReleaseSend(request);
}

std::uint32_t RaiseAlert(std::uint32_t sender_type, std::uint32_t kind, std::uint32_t alert_code,
                         std::uint32_t zero_1, std::uint32_t zero_2, std::uint32_t number, void* requester,
                         std::uint32_t length, const void* data) {
  FilterCore* core = FilterCore::Current();
  // Null data is accepted with length 0, as an alert without data; with a length it would be read,
  // so it is refused.
  if (!core || (!data && length)) return kStatusUnsuccessful;
  const RaisedAlert alert{sender_type, kind, alert_code, zero_1, zero_2, number, requester,
                          {static_cast<const std::uint8_t*>(data), length}};
  // A requester that is a record lent by a connection ties a prompt to it;
  // a notice is never answered, so it skips the lookup.
  const auto lender = AwaitsAnswer(kind) ? core->LenderOf(requester) : nullptr;
  const std::uint32_t status = core->alerts().Raise(alert, lender);
  // Tested before RecordOf so that the data is copied only when it will be kept; AddAlert tests
  // again, since the flag may change in between.
  if (status == kStatusSuccess && core->records().KeepsAlerts()) core->records().AddAlert(RecordOf(alert));
  return status;
}

std::uint32_t DeliverReply(ConnectionHandle connection, const void* reply, std::uint32_t length) {
  FilterCore* core = FilterCore::Current();
  return core ? core->DeliverReply(connection, reply, length) : kStatusUnsuccessful;
}

// The name cut to fit the buffer with its zero, never inside a UTF-8
// sequence; empty when unknown.
void HostName(std::uint32_t address, char* buffer, std::uint32_t size) {
  // Size 0 has no room even for the terminating zero, and size - 1 below would wrap.
  if (!buffer || size == 0) return;
  FilterCore* core = FilterCore::Current();
  const std::string name = core ? core->host_names().NameOf(address) : std::string();
  // name[length] is the first byte cut off; while it is a continuation byte, the cut lies inside a
  // sequence and moves back. For the bytes 61 C3 A9 and size 3, length starts at 2, where A9 moves
  // it to 1; C3 starts a sequence, so only 61 is stored.
  std::size_t length = std::min<std::size_t>(name.size(), size - 1);
  if (length < name.size())
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  std::memcpy(buffer, name.data(), length);
  buffer[length] = '\0';
}

CoreServiceTable MakeServices() {
  CoreServiceTable t{};
  t.allocate = Allocate;
  t.free = Free;
  t.register_filter = RegisterFilter;
  t.deregister = Deregister;
  t.continue_disconnect = ContinueDisconnect;
  t.continue_flush = ContinueFlush;
  t.release_block = ReleaseBlock;
  t.release_send = ReleaseSend;
  t.read_number = ReadNumberSetting;
  t.read_byte = ReadByteSetting;
  t.read_string = ReadStringSetting;
  t.open_key = OpenSettingsKey;
  t.enum_value_name = EnumValueName;
  t.close_key = CloseSettingsKey;
  t.read_data = ReadDataSetting;
  t.raise_alert = RaiseAlert;
  t.deliver_reply = DeliverReply;
  t.host_name = HostName;
  return t;
}

}  // namespace

// Built on the first call; C++ lets one thread initialise a local static while others wait, and
// afterwards the table is only read.
const CoreServiceTable& CoreServices() {
  static const CoreServiceTable table = MakeServices();
  return table;
}

}  // namespace kestrel::vexdrv
