/*
 * Ties filter modules, their device types and the open connections together. A module announces
 * filters, InitialiseFilters runs their callbacks with the service table, and a callback can
 * register descriptors, whose device types are then routed to them. Records that a connection
 * lends out are listed by address with their owner until they are given back. lock_ guards the
 * filters, registrations, modules and connections, while lent records have a lock per shard.
 * Filters' own functions are called with lock_ released, so that they can call back into the core.
 */
#include "vexdrv/filter_core.h"

#include <strings.h>

#include <algorithm>
#include <atomic>

#include "coredriver/filter_results.h"
#include "driverchannel/control_codes.h"
#include "vexdrv/attached_codes.h"
#include "vexdrv/core_services.h"
#include "vexdrv/host_name_codes.h"

namespace kestrel::vexdrv {

using coredriver::kStatusSuccess;
using coredriver::kStatusUnsuccessful;

namespace {

std::atomic<FilterCore*> g_current{nullptr};

}  // namespace

FilterCore::FilterCore(device::DeviceRouter& router)
    : router_(router), alerts_([this](const RecordedAlert& alert, std::uint32_t answer) { AnswerAlert(alert, answer); }) {
  FilterCore* none = nullptr;
  // One core can be current at a time. A core built while another is current stops here with
  // closed_watch_ not set, which tells the destructor that it attached nothing.
  if (!g_current.compare_exchange_strong(none, this)) return;
  AttachCoreCodes(driver::kCodeRegisterAlertListener, driver::kCodeReturnAlert,
                  [this](std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                         std::uint32_t output_size, std::uint32_t* returned) {
                    return alerts_.Control(device::CurrentClient(), code, input, input_length, output, output_size,
                                           returned);
                  });
  AttachCoreCodes(driver::kCodeLearnHostName, driver::kCodeLearnHostName,
                  [this](std::uint32_t, const void* input, std::uint32_t input_length, void*, std::uint32_t,
                         std::uint32_t*) { return LearnHostNameCode(host_names_, input, input_length); });
  router_.Register(driver::kDeviceHostNames,
                   [this](std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                          std::uint32_t output_size, std::uint32_t* returned) {
                     return HostNameDeviceControl(host_names_, code, input, input_length, output, output_size,
                                                  returned);
                   });
  closed_watch_ = router_.WatchClosed([this](device::ClientId client) { alerts_.ClientClosed(client); });
}

FilterCore::~FilterCore() {
  // The handlers and the watch hold `this`, so they are removed before the members they use go
  // away.
  if (closed_watch_) {
    router_.UnwatchClosed(closed_watch_);
    DetachCoreCodes(driver::kCodeRegisterAlertListener);
    DetachCoreCodes(driver::kCodeLearnHostName);
    router_.Unregister(driver::kDeviceHostNames);
  }
  FilterCore* self = this;
  // Clears the pointer only if it names this core; one that never became current leaves the other
  // in place.
  g_current.compare_exchange_strong(self, nullptr);
  // Registrations() returns a copy, so Deregister can erase from the list during the loop.
  for (const auto& registration : Registrations()) Deregister(registration.get());
  // Connections that die with their lent records call ForgetConnection, so
  // the table is emptied outside the lock.
  for (LentShard& shard : lent_) {
    // Declared outside the inner scope so that it is destroyed after the guard has released the
    // shard.
    std::unordered_map<const void*, Lent> lent;
    {
      std::lock_guard guard(shard.lock);
      lent.swap(shard.records);
    }
  }
}

FilterCore* FilterCore::Current() { return g_current.load(); }

std::uint32_t FilterCore::AnnounceFilter(const char* filter_name, coredriver::InitCallback init) {
  if (!filter_name || !init) return kStatusUnsuccessful;
  auto cookie = std::make_unique<coredriver::CoreCookie>();
  cookie->filter_name = filter_name;
  cookie->init = init;
  std::lock_guard guard(lock_);
  // The cookie's address identifies the filter later; as a heap object it stays put when filters_
  // grows.
  filters_.push_back(std::move(cookie));
  return kStatusSuccess;
}

// Works in two steps: new cookies are marked and collected under the lock, then their callbacks
// run without it, because a callback may call Register, which takes lock_ itself.
void FilterCore::InitialiseFilters(const std::string& module_name) {
  std::vector<coredriver::CoreCookie*> fresh;
  {
    std::lock_guard guard(lock_);
    for (auto& cookie : filters_) {
      if (cookie->initialised) continue;
      // Marked before the callback runs, so that a second call does not start the filter again and
      // DiscardAnnouncedFilters spares it.
      cookie->initialised = true;
      cookie->module_name = module_name;
      fresh.push_back(cookie.get());
    }
  }
  for (coredriver::CoreCookie* cookie : fresh) cookie->init(cookie, &CoreServices());
}

void FilterCore::DiscardAnnouncedFilters() {
  std::lock_guard guard(lock_);
  std::erase_if(filters_, [](const auto& cookie) { return !cookie->initialised; });
}

coredriver::FilterRegistration FilterCore::Register(coredriver::RegistrationCookie cookie,
                                                    std::uint32_t device_type,
                                                    const std::array<std::uint32_t, 4>& values,
                                                    const coredriver::FilterDescriptor* descriptor) {
  // The router is given 16 bits of the device type, so larger values are refused instead of cut:
  // 0x18000 would otherwise be routed as 0x8000.
  if (!descriptor || descriptor->size != coredriver::kFilterDescriptorSize || device_type > 0xFFFF)
    return nullptr;
  auto registration = std::make_shared<coredriver::CoreRegistration>();
  registration->device_type = device_type;
  registration->values = values;
  registration->descriptor = descriptor;
  std::lock_guard guard(lock_);
  // The cookie comes from a module, so it is only compared with the known addresses here and
  // dereferenced after a match.
  const bool known = std::any_of(filters_.begin(), filters_.end(), [&](const auto& c) { return c.get() == cookie; });
  if (!known) return nullptr;
  registration->filter_name = cookie->filter_name;
  // The handler keeps the registration alive for calls still inside it.
  const bool routed = router_.Register(
      static_cast<std::uint16_t>(device_type),
      [registration](std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                     std::uint32_t output_size, std::uint32_t* returned) {
        // The slot is read on each call; a null slot makes the request fail, as does any status
        // other than success.
        const coredriver::DeviceControlSlot slot = registration->descriptor->device_control;
        return slot && slot(registration.get(), code, input, input_length, output, output_size, returned) ==
                           kStatusSuccess;
      });
  if (!routed) return nullptr;
  // Listed only once routed, so that Deregister can unregister the device type of whatever entry
  // it finds.
  registrations_.push_back(registration);
  return registration.get();
}

std::uint32_t FilterCore::Deregister(coredriver::FilterRegistration registration) {
  // Copied out because SenderGone runs after the entry is erased and the lock released.
  std::uint32_t device_type = 0;
  {
    std::lock_guard guard(lock_);
    // The handle is only compared, so one that was never issued or is already removed fails
    // without being read.
    const auto found = std::find_if(registrations_.begin(), registrations_.end(),
                                    [&](const auto& r) { return r.get() == registration; });
    if (found == registrations_.end()) return kStatusUnsuccessful;
    device_type = (*found)->device_type;
    // Route and list entry go under one lock, so a concurrent Register of the same type does not
    // find one without the other.
    router_.Unregister(static_cast<std::uint16_t>(device_type));
    registrations_.erase(found);
  }
  // Nothing is left to answer its prompts.
  alerts_.SenderGone(device_type);
  return kStatusSuccess;
}

// The copy shares ownership, so callers can walk it without the lock while other threads
// deregister.
std::vector<std::shared_ptr<coredriver::CoreRegistration>> FilterCore::Registrations() const {
  std::lock_guard guard(lock_);
  return registrations_;
}

void FilterCore::ShutdownFilters() {
  // A filter's connections end before the filter does.
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard guard(lock_);
    // The table holds connections weakly; one that has already ended yields no pointer and is
    // skipped.
    for (const auto& [handle, connection] : connections_)
      if (auto live = connection.lock()) open.push_back(std::move(live));
  }
  for (const auto& connection : open) connection->Close();
  // Connections that nothing else holds end here, while the filters are still registered.
  open.clear();
  auto registrations = Registrations();
  // Filters go in reverse order of registration: A, B, C are shut down as C, B, A.
  std::reverse(registrations.begin(), registrations.end());
  for (const auto& registration : registrations) {
    const auto* d = registration->descriptor;
    // Both slots are optional; stop comes first, and the filter is not deregistered here until
    // both have returned.
    if (d->stop) d->stop(registration.get());
    if (d->shutdown) d->shutdown(registration.get());
    // If the filter has already deregistered itself, this finds no entry and changes nothing.
    Deregister(registration.get());
  }
}

std::uint32_t FilterCore::AnswerAlert(const RecordedAlert& alert, std::uint32_t answer) {
  for (const auto& registration : Registrations()) {
    if (registration->device_type != alert.sender_type) continue;
    const coredriver::AlertAnswerSlot slot = registration->descriptor->alert_answer;
    // The first registration of the sender's device type decides; without an answer slot no other
    // is tried.
    if (!slot) return kStatusUnsuccessful;
    return slot(registration.get(), answer, alert.kind, alert.alert_code, alert.number, alert.requester,
                static_cast<std::uint32_t>(alert.data.size()), alert.data.data());
  }
  return kStatusUnsuccessful;
}

void FilterCore::AddModule(const std::string& name, coredriver::ModuleHandle handle) {
  std::lock_guard guard(lock_);
  modules_.push_back(Module{name, handle});
}

void FilterCore::RemoveModule(coredriver::ModuleHandle handle) {
  std::lock_guard guard(lock_);
  std::erase_if(modules_, [&](const Module& m) { return m.handle == handle; });
}

coredriver::ModuleHandle FilterCore::ObtainModule(const char* name) {
  if (!name) return nullptr;
  std::lock_guard guard(lock_);
  for (Module& m : modules_) {
    if (strcasecmp(m.name.c_str(), name) != 0) continue;
    // The count is for ModuleReferences to report; RemoveModule drops a module whatever its count.
    ++m.references;
    return m.handle;
  }
  return nullptr;
}

void FilterCore::ReleaseModule(coredriver::ModuleHandle handle) {
  std::lock_guard guard(lock_);
  // Unknown handles and surplus releases are ignored, so the unsigned count cannot wrap below 0.
  for (Module& m : modules_)
    if (m.handle == handle && m.references > 0) --m.references;
}

std::uint32_t FilterCore::ModuleReferences(coredriver::ModuleHandle handle) const {
  std::lock_guard guard(lock_);
  for (const Module& m : modules_)
    if (m.handle == handle) return m.references;
  return 0;
}

std::shared_ptr<Connection> FilterCore::OpenConnection(ConnectionInfo info, ConnectionSink& sink) {
  auto connection = std::make_shared<Connection>(*this, std::move(info), sink);
  {
    std::lock_guard guard(lock_);
    // Entered before Open runs, so that DeliverReply can already find the connection from whatever
    // Open sets off.
    connections_[connection->handle()] = connection;
  }
  connection->Open();
  return connection;
}

void FilterCore::ForgetConnection(coredriver::ConnectionHandle handle) {
  std::lock_guard guard(lock_);
  connections_.erase(handle);
}

FilterCore::LentShard& FilterCore::ShardOf(const void* object) const {
  static_assert(kLentShards == 16, "the shift takes the top four bits");
  // Records of one connection lie side by side: mix the address bits.
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
  // The product wraps modulo 2^64 on purpose, and the shift leaves an index from 0 to 15.
  // Addresses 0x10 and 0x20 give products that begin with the hex digits E and C, so they land in
  // shards 14 and 12.
  return lent_[(bits * 0x9E3779B97F4A7C15ull) >> 60];
}

// The entry shares ownership, so a connection lives at least until its lent records are back.
// Lending an address that is still listed replaces its entry.
void FilterCore::Lend(const void* object, LentKind kind, std::shared_ptr<Connection> owner) {
  LentShard& shard = ShardOf(object);
  std::lock_guard guard(shard.lock);
  shard.records[object] = Lent{kind, std::move(owner)};
}

// Removes the entry and hands its owner to the caller, so a loan can be returned once. A second
// return, an unknown address or the wrong kind only raises the stray count.
std::shared_ptr<Connection> FilterCore::Take(const void* object, LentKind kind) {
  LentShard& shard = ShardOf(object);
  std::shared_ptr<Connection> owner;
  {
    std::lock_guard guard(shard.lock);
    const auto found = shard.records.find(object);
    if (found == shard.records.end() || found->second.kind != kind) {
      stray_returns_.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
    }
    // Moved out so that the caller drops what may be the last reference, after the shard's lock is
    // released.
    owner = std::move(found->second.owner);
    shard.records.erase(found);
  }
  return owner;
}

// Only looks: the record stays lent. The result is a bare handle, which does not keep the
// connection alive.
coredriver::ConnectionHandle FilterCore::LenderOf(const void* object) const {
  LentShard& shard = ShardOf(object);
  std::lock_guard guard(shard.lock);
  const auto found = shard.records.find(object);
  return found == shard.records.end() ? nullptr : found->second.owner->handle();
}

std::uint64_t FilterCore::stray_returns() const { return stray_returns_.load(std::memory_order_relaxed); }

void FilterCore::ReleaseBlock(coredriver::PacketRecord* block) {
  // `owner` lasts until the statement ends, so the connection outlives the call even if the table
  // held its last reference.
  if (auto owner = Take(block, LentKind::kBlock)) owner->BlockReleased(block);
}

void FilterCore::ReleaseSend(coredriver::SendRecord* request) {
  if (auto owner = Take(request, LentKind::kSend)) owner->SendReleased(request);
}

void FilterCore::ContinueRequest(coredriver::PendingRequest request, LentKind kind) {
  if (auto owner = Take(request, kind)) owner->RequestContinued(request);
}

std::uint32_t FilterCore::DeliverReply(coredriver::ConnectionHandle connection, const void* reply,
                                       std::uint32_t length) {
  std::shared_ptr<Connection> owner;
  {
    std::lock_guard guard(lock_);
    const auto found = connections_.find(connection);
    // The reference taken here keeps the connection alive while Reply runs without the lock.
    if (found != connections_.end()) owner = found->second.lock();
  }
  // Unknown or ended connections fail, and so does a null reply with a length; null with length 0
  // is delivered as an empty reply.
  if (!owner || (!reply && length)) return kStatusUnsuccessful;
  owner->Reply({static_cast<const std::uint8_t*>(reply), length});
  return kStatusSuccess;
}

}  // namespace kestrel::vexdrv
