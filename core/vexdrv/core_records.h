// What the filters hand to the core that goes on to parts built later or
// comes from them (the host-name table), and a copy of the raised alerts:
// kept here in memory, so that the core's users and tests can read it.
// Every call may come from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrel::vexdrv {

// An alert as service 0xA0 received it, its data copied.
struct RecordedAlert {
  std::uint32_t sender_type = 0;
  std::uint32_t kind = 0;
  std::uint32_t alert_code = 0;
  std::uint32_t zero_1 = 0;
  std::uint32_t zero_2 = 0;
  std::uint32_t number = 0;
  void* requester = nullptr;
  std::vector<std::uint8_t> data;
};

class CoreRecords {
 public:
  // A copy of every alert the broker took (alert_broker.h), for tests to read.
  void AddAlert(RecordedAlert alert);
  std::vector<RecordedAlert> Alerts() const;

  // The host-name table; addresses in network order in memory.
  void SetHostName(std::uint32_t address, std::string name);
  // The name, cut to fit size with its zero; an empty text when unknown.
  void HostName(std::uint32_t address, char* buffer, std::uint32_t size) const;

 private:
  mutable std::mutex lock_;
  std::vector<RecordedAlert> alerts_;
  std::unordered_map<std::uint32_t, std::string> host_names_;
};

}  // namespace kestrel::vexdrv
