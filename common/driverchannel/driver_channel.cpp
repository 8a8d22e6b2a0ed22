#include "driverchannel/driver_channel.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "device/device_connection.h"
#include "device/device_name.h"
#include "driverchannel/control_codes.h"

namespace kestrel::driver {
namespace {

// The handle is one stream, so its requests must not interleave.
struct Channel {
  std::mutex lock;
  device::DeviceConnection connection;
};

Channel& TheChannel() {
  static Channel* channel = new Channel;  // never destroyed: requests may come from exit handlers
  return *channel;
}

// Bumped by DriverClose: thread streams opened before it are stale.
std::atomic<std::uint64_t> g_generation{1};

bool RequestOn(device::DeviceConnection& connection, std::uint32_t code, const void* input, std::uint32_t input_length,
               void* output, std::uint32_t output_size, std::uint32_t* returned) {
  std::uint32_t count = 0;
  if (returned == nullptr) returned = &count;
  *returned = 0;
  for (bool kept = connection.IsOpen();; kept = false) {
    if (!kept && !connection.Open(device::DeviceSocketPath(kDeviceName))) return false;
    bool success = false;
    device::Exchange result = connection.Request(code, input, input_length, output, output_size, &success, returned);
    if (result == device::Exchange::kAnswered) return success;
    // The connection has closed itself. Only a stale kept one earns a second try.
    if (!kept || result != device::Exchange::kBrokenBeforeAnswer) return false;
  }
}

std::uint32_t QueryWord(std::uint32_t code) {
  std::uint32_t word = 0;
  return DriverRequest(code, nullptr, 0, &word, sizeof(word), nullptr) ? word : 0;
}

bool SendAll(std::uint32_t code) {
  static constexpr char kAll[4] = {'A', 'L', 'L', '\0'};
  return DriverRequest(code, kAll, sizeof(kAll), nullptr, 0, nullptr);
}

bool SendBare(std::uint32_t code) { return DriverRequest(code, nullptr, 0, nullptr, 0, nullptr); }

}  // namespace

bool DriverRequest(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                   std::uint32_t output_size, std::uint32_t* returned) {
  Channel& channel = TheChannel();
  std::lock_guard lock(channel.lock);
  return RequestOn(channel.connection, code, input, input_length, output, output_size, returned);
}

bool DriverRequestOnThreadStream(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                                 std::uint32_t output_size, std::uint32_t* returned) {
  thread_local device::DeviceConnection connection;
  thread_local std::uint64_t opened_in = 0;
  const std::uint64_t generation = g_generation.load(std::memory_order_acquire);
  if (opened_in != generation) {
    connection.Close();
    opened_in = generation;
  }
  return RequestOn(connection, code, input, input_length, output, output_size, returned);
}

void DriverClose() {
  Channel& channel = TheChannel();
  std::lock_guard lock(channel.lock);
  channel.connection.Close();
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

std::uint32_t DriverFiltersPresent() { return QueryWord(kCodeFiltersPresent); }

std::uint32_t DriverEnabled() { return QueryWord(kCodeFilteringEnabled); }

bool DriverSetEnabled(std::uint32_t flag) {
  return DriverRequest(kCodeSetFilteringEnabled, &flag, sizeof(flag), nullptr, 0, nullptr);
}

bool DriverLoadFilters() { return SendAll(kCodeLoadFilters); }

bool DriverUnloadFilters() { return SendAll(kCodeUnloadFilters); }

bool HttpReloadSettings() { return SendBare(kCodeHttpReloadSettings); }

bool HttpReloadBlockLists() { return SendBare(kCodeHttpReloadBlockLists); }

bool HttpReloadPorts() { return SendBare(kCodeHttpReloadPorts); }

bool HttpCookieRuleOf(const char* host, std::uint32_t* rule) {
  if (host == nullptr) return false;
  return DriverRequest(kCodeHttpCookieRule, host, static_cast<std::uint32_t>(std::strlen(host)), rule, sizeof(*rule),
                       nullptr);
}

}  // namespace kestrel::driver
