#include "vexdrv/core_records.h"

#include <algorithm>
#include <cstring>

namespace kestrel::vexdrv {

void CoreRecords::AddAlert(RecordedAlert alert) {
  std::lock_guard guard(lock_);
  alerts_.push_back(std::move(alert));
}

std::vector<RecordedAlert> CoreRecords::Alerts() const {
  std::lock_guard guard(lock_);
  return alerts_;
}

void CoreRecords::SetHostName(std::uint32_t address, std::string name) {
  std::lock_guard guard(lock_);
  host_names_[address] = std::move(name);
}

void CoreRecords::HostName(std::uint32_t address, char* buffer, std::uint32_t size) const {
  if (!buffer || size == 0) return;
  std::lock_guard guard(lock_);
  const auto found = host_names_.find(address);
  const std::size_t length = found == host_names_.end() ? 0 : std::min<std::size_t>(found->second.size(), size - 1);
  if (length) std::memcpy(buffer, found->second.data(), length);
  buffer[length] = '\0';
}

}  // namespace kestrel::vexdrv
