// The in-process core that filter modules plug into: the filters announced
// through export 2, their registrations (each device type routed to the
// filter's slot 11 on the control device's router), the connections, the
// records lent to filters, the host-name table (served on device type
// 0x8505 and code 0x8301220B), and the records that later parts take over.
//
// The exports and services are plain functions without a context, as on the
// original, so they reach the one active core of the process: the first
// FilterCore constructed while none is active. A second one stays inactive.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "coredriver/kernel_exports.h"
#include "device/device_router.h"
#include "vexdrv/adaptive_mutex.h"
#include "vexdrv/alert_broker.h"
#include "vexdrv/core_connection.h"
#include "vexdrv/core_objects.h"
#include "vexdrv/core_records.h"
#include "vexdrv/host_name_table.h"

namespace kestrel::vexdrv {

enum class LentKind { kBlock, kSend, kDisconnect, kFlush };

class FilterCore {
 public:
  // The router must outlive the core.
  explicit FilterCore(device::DeviceRouter& router);
  ~FilterCore();
  FilterCore(const FilterCore&) = delete;
  FilterCore& operator=(const FilterCore&) = delete;

  // The active core of the process, or null.
  static FilterCore* Current();
  bool active() const { return Current() == this; }

  CoreRecords& records() { return records_; }
  const CoreRecords& records() const { return records_; }
  HostNameTable& host_names() { return host_names_; }
  const HostNameTable& host_names() const { return host_names_; }
  // The alert broker; the active core serves its codes on the core's device
  // and hears of the router's closed clients.
  AlertBroker& alerts() { return alerts_; }

  // Export 2: kStatusSuccess, or kStatusUnsuccessful for a null name or callback.
  std::uint32_t AnnounceFilter(const char* filter_name, coredriver::InitCallback init);
  // Calls each initialisation callback announced since the last call, once,
  // with its cookie and the service table; they belong to module_name.
  void InitialiseFilters(const std::string& module_name);
  // Forgets the filters announced since the last InitialiseFilters.
  void DiscardAnnouncedFilters();

  // Service 0x14. Null for an unknown cookie, a descriptor whose size is not
  // kFilterDescriptorSize, or a device type already routed.
  coredriver::FilterRegistration Register(coredriver::RegistrationCookie cookie, std::uint32_t device_type,
                                          const std::array<std::uint32_t, 4>& values,
                                          const coredriver::FilterDescriptor* descriptor);
  // Service 0x18: kStatusSuccess, kStatusUnsuccessful for an unknown registration.
  std::uint32_t Deregister(coredriver::FilterRegistration registration);
  std::vector<std::shared_ptr<coredriver::CoreRegistration>> Registrations() const;
  // Closes every open connection (slot 15), then calls slot 18 and slot 1
  // of every registration, the newest first; what a shutdown slot leaves
  // registered is deregistered after it.
  void ShutdownFilters();

  // Hands an alert answer to the slot 14 of the filter of the alert's
  // sender device type; kStatusUnsuccessful when there is none.
  std::uint32_t AnswerAlert(const RecordedAlert& alert, std::uint32_t answer);

  // Loaded modules, for exports 16 and 17. Names compare ignoring case.
  void AddModule(const std::string& name, coredriver::ModuleHandle handle);
  void RemoveModule(coredriver::ModuleHandle handle);
  coredriver::ModuleHandle ObtainModule(const char* name);
  void ReleaseModule(coredriver::ModuleHandle handle);
  // Handles of export 16 not yet given back.
  std::uint32_t ModuleReferences(coredriver::ModuleHandle handle) const;

  // A connection offered to the filters (slots 3 and 4).
  std::shared_ptr<Connection> OpenConnection(ConnectionInfo info, ConnectionSink& sink);
  void ForgetConnection(coredriver::ConnectionHandle handle);

  // Records lent to a filter, and the services that hand them back. Take
  // answers the owner when the object was lent as that kind, and forgets it;
  // anything else (a second release, a record never lent) is counted as a
  // stray return and otherwise ignored.
  void Lend(const void* object, LentKind kind, std::shared_ptr<Connection> owner);
  std::shared_ptr<Connection> Take(const void* object, LentKind kind);
  // The connection that lent `object` to a filter and has not had it back; null when none.
  coredriver::ConnectionHandle LenderOf(const void* object) const;
  std::uint64_t stray_returns() const;

  void ReleaseBlock(coredriver::PacketRecord* block);
  void ReleaseSend(coredriver::SendRecord* request);
  void ContinueRequest(coredriver::PendingRequest request, LentKind kind);
  // Service 0xAC: kStatusUnsuccessful for a connection that is not open.
  std::uint32_t DeliverReply(coredriver::ConnectionHandle connection, const void* reply, std::uint32_t length);

 private:
  struct Lent {
    LentKind kind;
    std::shared_ptr<Connection> owner;
  };
  // Every block, request and alert of every loop thread looks here, so the
  // records lent are spread over shards, each with a lock of its own.
  struct LentShard {
    mutable AdaptiveMutex lock;
    std::unordered_map<const void*, Lent> records;
  };
  static constexpr std::size_t kLentShards = 16;
  LentShard& ShardOf(const void* object) const;
  struct Module {
    std::string name;
    coredriver::ModuleHandle handle;
    std::uint32_t references = 0;
  };

  device::DeviceRouter& router_;
  CoreRecords records_;
  HostNameTable host_names_;
  AlertBroker alerts_;
  std::uint64_t closed_watch_ = 0;  // non-zero while this core serves the alert codes

  mutable std::mutex lock_;
  std::vector<std::unique_ptr<coredriver::CoreCookie>> filters_;
  std::vector<std::shared_ptr<coredriver::CoreRegistration>> registrations_;
  std::vector<Module> modules_;
  std::unordered_map<coredriver::ConnectionHandle, std::weak_ptr<Connection>> connections_;
  mutable std::array<LentShard, kLentShards> lent_;
  std::atomic<std::uint64_t> stray_returns_{0};
};

}  // namespace kestrel::vexdrv
