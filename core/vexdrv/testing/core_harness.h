// An in-process core with a fake network, for the tests of filter modules:
// load a module, open connections with a chosen port, program and address,
// feed received data cut into chosen blocks, send requests, and read back
// exactly what the filter let through (bytes and order), what it answered
// itself, what it holds, the events and alerts it raised, and the answers of
// its device control.
//
// One harness per test case, on the test's root: the harness's core and its
// log control block are the process's active ones.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_router.h"
#include "ring/event_record.h"
#include "vexdrv/filter_core.h"
#include "vexdrv/log_control_block_host.h"
#include "vexdrv/module_host.h"
#include "vexdrv/testing/recording_sink.h"

namespace kestrel::vexdrv::test {

struct DecodedEvent {
  eventlog::EventRecord head{};
  std::vector<std::byte> arguments;  // the tagged values with the end type
  std::vector<std::byte> record;     // the whole record as built
};

struct DeviceAnswer {
  bool success = false;
  std::uint32_t returned = 0;
  std::vector<std::uint8_t> output;  // output_size bytes
};

// The folder the test modules are built into.
std::filesystem::path TestModuleFolder();

class CoreHarness {
 public:
  using ConnectionId = std::size_t;

  CoreHarness();
  ~CoreHarness();
  CoreHarness(const CoreHarness&) = delete;
  CoreHarness& operator=(const CoreHarness&) = delete;

  FilterCore& core() { return core_; }
  ModuleHost& modules() { return modules_; }
  device::DeviceRouter& router() { return router_; }

  err::Status LoadModule(const std::filesystem::path& folder, const std::string& name);
  // Stop and shutdown slots, then unloading.
  void UnloadModules();

  // Whether connections opened from now on keep their released data for
  // Released() (the default) or only count it for ReleasedBytes().
  void KeepReleasedBytes(bool keep) { keep_released_ = keep; }

  // The address in dotted form ("10.0.0.1"); the local port is an ephemeral one.
  ConnectionId OpenConnection(std::uint32_t remote_port, const std::string& program, const std::string& address);
  bool Filtered(ConnectionId id) const;

  // The data as blocks of the plan's sizes in turn, the rest as one more
  // block (an empty plan: one block).
  void Receive(ConnectionId id, std::string_view bytes, const std::vector<std::size_t>& plan = {});
  std::uint32_t Send(ConnectionId id, std::string_view request);
  std::uint32_t Disconnect(ConnectionId id);
  std::uint32_t FlushReceiveQueue(ConnectionId id);
  std::uint32_t FlushSendQueue(ConnectionId id);
  std::uint32_t Close(ConnectionId id);

  std::string Released(ConnectionId id) const;
  std::size_t ReleasedBytes(ConnectionId id) const;
  std::size_t ReleasedBlocks(ConnectionId id) const;
  std::vector<std::string> Replies(ConnectionId id) const;
  std::vector<std::string> SentToNetwork(ConnectionId id) const;
  std::size_t LentBlocks(ConnectionId id) const;
  std::size_t HeldSends(ConnectionId id) const;
  bool DisconnectCompleted(ConnectionId id) const;
  std::size_t FlushesCompleted(ConnectionId id) const;

  // Records handed back that were not lent (a second release, say).
  std::uint64_t StrayReturns() const { return core_.stray_returns(); }

  // The records in the event queue, oldest first.
  std::vector<DecodedEvent> Events() const;
  LogControlBlockHost& log_block() { return log_block_; }
  std::vector<RecordedAlert> Alerts() const { return core_.records().Alerts(); }
  // Gives the answer of alert `index` (in raising order) to its filter.
  std::uint32_t AnswerAlert(std::size_t index, std::uint32_t answer);

  // A device control through the router, as the control device sends it.
  DeviceAnswer Control(std::uint32_t code, std::span<const std::uint8_t> input = {}, std::uint32_t output_size = 0);
  DeviceAnswer ControlWord(std::uint32_t code, std::uint32_t word);

  void SetHostName(const std::string& address, std::string name);

 private:
  struct Entry {
    RecordingSink sink;
    std::shared_ptr<Connection> connection;
  };
  const Entry& At(ConnectionId id) const { return *connections_.at(id); }

  device::DeviceRouter router_;
  LogControlBlockHost log_block_;
  FilterCore core_{router_};
  std::vector<std::unique_ptr<Entry>> connections_;
  bool keep_released_ = true;
  ModuleHost modules_{core_};  // unloaded first, while the connections still exist
};

// The address in network order in memory; 0 for a text that is none.
std::uint32_t Ipv4(const std::string& dotted);

}  // namespace kestrel::vexdrv::test
