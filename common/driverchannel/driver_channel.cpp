#include "driverchannel/driver_channel.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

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

// Bumped by DriverClose: streams opened before it are stale.
std::atomic<std::uint64_t> g_generation{1};

constexpr std::size_t kStreams = 8;

struct Stream {
  std::mutex lock;
  device::DeviceConnection connection;
  std::uint64_t opened_in = 0;  // the generation it was opened in
};

struct StreamPool {
  Stream streams[kStreams];
};

StreamPool& TheStreamPool() {
  static StreamPool* pool = new StreamPool;  // never destroyed, as the channel
  return *pool;
}

thread_local err::Status t_last_error = err::kSuccess;

bool RequestOn(device::DeviceConnection& connection, std::uint32_t code, const void* input, std::uint32_t input_length,
               void* output, std::uint32_t output_size, std::uint32_t* returned) {
  std::uint32_t count = 0;
  if (returned == nullptr) returned = &count;
  *returned = 0;
  bool success = false;
  for (bool kept = connection.IsOpen();; kept = false) {
    if (!kept && !connection.Open(device::DeviceSocketPath(kDeviceName))) break;
    device::Exchange result = connection.Request(code, input, input_length, output, output_size, &success, returned);
    // A broken connection has closed itself. Only a stale kept one earns a second try.
    if (result == device::Exchange::kAnswered || !kept || result != device::Exchange::kBrokenBeforeAnswer) break;
  }
  t_last_error = connection.last_error();
  return success;
}

// With the stream's lock held.
bool RequestOnStream(Stream& stream, std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                     std::uint32_t output_size, std::uint32_t* returned) {
  const std::uint64_t generation = g_generation.load(std::memory_order_acquire);
  if (stream.opened_in != generation) {
    stream.connection.Close();
    stream.opened_in = generation;
  }
  return RequestOn(stream.connection, code, input, input_length, output, output_size, returned);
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

bool DriverRequestStateless(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                                 std::uint32_t output_size, std::uint32_t* returned) {
  // A few streams, each taken by one thread at a time: the first free one,
  // starting from the thread's own. Thread-local connections would leave
  // thread storage behind in every library this code is linked into.
  StreamPool& pool = TheStreamPool();
  const std::size_t home = std::hash<std::thread::id>()(std::this_thread::get_id()) % kStreams;
  for (std::size_t i = 0; i < kStreams; ++i) {
    Stream& stream = pool.streams[(home + i) % kStreams];
    std::unique_lock lock(stream.lock, std::try_to_lock);
    if (lock.owns_lock()) return RequestOnStream(stream, code, input, input_length, output, output_size, returned);
  }
  Stream& stream = pool.streams[home];
  std::lock_guard lock(stream.lock);
  return RequestOnStream(stream, code, input, input_length, output, output_size, returned);
}

err::Status DriverLastError() { return t_last_error; }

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
