// The test filter module: a small filter that exercises every slot and
// service of the module interface in ways the tests choose (see
// test_module_codes.h). It reaches the core only through the tables.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "coredriver/filter_results.h"
#include "coredriver/kernel_exports.h"
#include "vexdrv/tests/module/test_module_codes.h"

namespace {

using namespace kestrel::coredriver;
using namespace kestrel::vexdrv::test;

// Registers a filter with the core and then acts through the slots of its descriptor. DriverEntry
// hands over Init, Init registers the descriptor, and each filtered connection gets a
// ConnectionState in its context slot, where null means that traffic passes untouched. Received
// blocks, sends and deferred requests the module keeps wait in global lists until a control code,
// an alert answer, a flush, a disconnect or a close takes them out. Entries are removed under
// g_lock and handed to the core after it is dropped, so a service that calls back into a slot does
// not meet a held lock.
struct ConnectionState {
  char host[256];
};

// Set in DriverEntry, while g_services follows in Init. No slot may run before both are set.
const KernelExports* g_exports = nullptr;
const CoreServiceTable* g_services = nullptr;
std::atomic<std::uint32_t> g_mode{0};
std::atomic<std::uint32_t> g_defer{0};
std::atomic<std::uint32_t> g_blocks_seen{0};
// Counts live ConnectionState objects, so a connection whose allocation failed is not included.
std::atomic<std::uint32_t> g_open{0};

std::mutex g_lock;  // guards the lists below
// Blocks are appended as they arrive, which is what makes the front the oldest and the back the
// newest. The handle lets one connection's blocks be picked out.
std::vector<std::pair<ConnectionHandle, PacketRecord*>> g_held_blocks;
std::vector<SendRecord*> g_held_sends;
std::vector<std::pair<PendingRequest, bool>> g_deferred;  // true: a disconnect
std::vector<std::thread> g_threads;

ReceiveMode Mode() { return static_cast<ReceiveMode>(g_mode.load()); }

void AppendToLog(const char* line) {
  const char* root = std::getenv("KESTREL_ROOT");
  if (!root) return;
  // The stream is opened and closed for each line, so a line is on disk before the next step of
  // stopping begins.
  std::ofstream(std::string(root) + "/" + kShutdownMarker, std::ios::app) << line << '\n';
}

// Takes the held blocks (of one connection, or all when null).
std::vector<PacketRecord*> TakeHeld(ConnectionHandle connection) {
  std::lock_guard guard(g_lock);
  std::vector<PacketRecord*> taken;
  // Picking and removing happen under one lock, so two callers cannot both get the same block.
  // With blocks A1, B1, A2 held, taking connection A returns A1, A2 and leaves B1.
  std::erase_if(g_held_blocks, [&](const auto& held) {
    if (connection && held.first != connection) return false;
    taken.push_back(held.second);
    return true;
  });
  return taken;
}

void ReleaseAll(const std::vector<PacketRecord*>& blocks) {
  for (PacketRecord* block : blocks) g_services->release_block(block, 0);
}

void FreeState(void** context) {
  // Disconnect and Close both come here. The second finds null and does nothing, so the state is
  // freed once and g_open drops once.
  if (!*context) return;
  g_services->free(*context);
  *context = nullptr;
  --g_open;
}

std::uint32_t Shutdown(FilterRegistration registration) {
  AppendToLog("shutdown");
  return g_services->deregister(registration);
}

std::uint32_t Connect(FilterRegistration, ConnectionHandle, std::uint32_t, std::uint32_t remote_port,
                      std::uint32_t, std::uint32_t, std::uint32_t, const char*, void** context) {
  // An ignored connection leaves its slot untouched. A filtered one starts with null until
  // ConnectCompleted fills it.
  if (remote_port != 80 && remote_port != 8080) return kConnectIgnore;
  *context = nullptr;
  return kConnectFilter;
}

std::uint32_t ConnectCompleted(FilterRegistration, ConnectionHandle, std::uint32_t, std::uint32_t,
                               std::uint32_t, std::uint32_t, std::uint32_t remote_address, const char*,
                               void** context) {
  auto* state = static_cast<ConnectionState*>(g_services->allocate(sizeof(ConnectionState), 1));
  if (!state) {
    g_exports->Get<kOrdinalReportEvent>()(0, 3, 1054, 2, 3u, "TESTSIFT state allocation failed", 0u);
    *context = nullptr;
    return kConnectFilter;
  }
  // Send later reads host as a C string, so it must hold a terminated name within its 256 bytes.
  g_services->host_name(remote_address, state->host, sizeof(state->host));
  ++g_open;
  *context = state;
  return kConnectFilter;
}

// Shared by disconnect and receive flush. Without state it answers success at once and nothing has
// to be continued. Otherwise it answers kPending, and the request must later be continued exactly
// once, here or through kCodeContinueRequests.
std::uint32_t Continue(FilterRegistration, ConnectionHandle connection, PendingRequest request, void** context,
                       bool disconnect) {
  if (!*context) return kStatusSuccess;
  // Held blocks go back before the request continues, so the data is not left behind it. The mode
  // is not consulted here, unlike in Close.
  ReleaseAll(TakeHeld(connection));
  if (disconnect) FreeState(context);
  if (g_defer.load()) {
    std::lock_guard guard(g_lock);
    // The flag travels with the request because disconnects and flushes are continued through
    // different services.
    g_deferred.emplace_back(request, disconnect);
  } else if (disconnect) {
    g_services->continue_disconnect(request, 0);
  } else {
    g_services->continue_flush(request, 0);
  }
  return kPending;
}

std::uint32_t Disconnect(FilterRegistration r, ConnectionHandle c, PendingRequest request, void** context) {
  return Continue(r, c, request, context, true);
}

std::uint32_t FlushReceive(FilterRegistration r, ConnectionHandle c, PendingRequest request, void** context) {
  return Continue(r, c, request, context, false);
}

std::uint32_t FlushSend(FilterRegistration, ConnectionHandle, void*, void**) { return kStatusSuccess; }

std::uint32_t Receive(FilterRegistration, ConnectionHandle connection, PacketRecord* block, void** context) {
  // Counted before the context is looked at, so blocks of connections without state are included.
  ++g_blocks_seen;
  if (!*context) {
    // The block has already been given back by the call, so the answer is kPending and not a
    // result that would return it again.
    g_services->release_block(block, 0);
    return kPending;
  }
  switch (Mode()) {
    case ReceiveMode::kPassAtOnce:
      g_services->release_block(block, 0);
      break;
    case ReceiveMode::kReleaseTwice:
      g_services->release_block(block, 0);
      g_services->release_block(block, 0);
      break;
    case ReceiveMode::kReturnByResult:
      // Here the result alone returns the block, so release_block must not be called as well.
      return kStatusSuccess;
    case ReceiveMode::kHold:
    // Both modes hold in the same way. They part only in Close.
    case ReceiveMode::kKeepOnClose: {
      std::lock_guard guard(g_lock);
      g_held_blocks.emplace_back(connection, block);
      break;
    }
  }
  return kPending;
}

bool Starts(const SendBuffer& b, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  // The data has no terminating zero, so the length is checked before memcmp reads n bytes.
  return b.length >= n && std::memcmp(b.data, prefix, n) == 0;
}

std::uint32_t Send(FilterRegistration, ConnectionHandle, SendRecord* request, void** context) {
  auto* state = static_cast<ConnectionState*>(*context);
  if (!state) return kSendAsIs;
  SendBuffer& b = *request->buffer;
  if (Starts(b, "GET /ad")) {
    g_services->deliver_reply(request->connection, kAdReply, static_cast<std::uint32_t>(std::strlen(kAdReply)));
    return kSendAnswered;
  }
  if (Starts(b, "EDIT")) {
    std::memcpy(b.data, "SENT", 4);
    // Both words are four bytes long, so only the length changes: "EDIT12345" with 9 bytes becomes
    // "SENT123" with 7. The prefix test guarantees at least 4, so the subtraction cannot wrap.
    b.length -= 2;
    return kSendAsIs;
  }
  if (Starts(b, "ASK")) {
    // The alert carries the host name, a zero, then the request bytes. Host "h.test" and request
    // "ASK x" make 6 + 1 + 5 = 12 bytes.
    std::string data(state->host);
    data.push_back('\0');
    data.append(reinterpret_cast<const char*>(b.data), b.length);
    {
      std::lock_guard guard(g_lock);
      // Listed before the alert is raised, and the lock is dropped first, because AlertAnswer may
      // run before raise_alert returns. It needs both the entry and the lock.
      g_held_sends.push_back(request);
    }
    g_services->raise_alert(kTestDeviceType, kAlertKind, kAlertCode, 0, 0, 0, request,
                            static_cast<std::uint32_t>(data.size()), data.data());
    return kPending;
  }
  if (Starts(b, "HOLD")) {
    std::lock_guard guard(g_lock);
    g_held_sends.push_back(request);
    return kPending;
  }
  return kSendAsIs;
}

// Only the pointer is compared, so a request that was already released can be looked up without
// being read. Whoever gets true is the one who must release it.
bool TakeHeldSend(SendRecord* request) {
  std::lock_guard guard(g_lock);
  const auto found = std::find(g_held_sends.begin(), g_held_sends.end(), request);
  if (found == g_held_sends.end()) return false;
  g_held_sends.erase(found);
  return true;
}

std::uint32_t AlertAnswer(FilterRegistration, std::uint32_t answer, std::uint32_t, std::uint32_t alert_code,
                          std::uint32_t, void* requester, std::uint32_t, const void*) {
  auto* request = static_cast<SendRecord*>(requester);
  // An answer that comes after kCodeReleaseSends finds no entry and fails here, before the buffer
  // is touched.
  if (alert_code != kAlertCode || !TakeHeldSend(request)) return kStatusUnsuccessful;
  // Three bytes replace three, so the length stays: "ASK me" becomes "NO! me".
  if (answer != 1) std::memcpy(request->buffer->data, "NO!", 3);
  g_services->release_send(request, 0);
  return kStatusSuccess;
}

std::uint32_t Close(FilterRegistration, ConnectionHandle connection, void** context) {
  // Blocks kept in kKeepOnClose stay in the list under the closed handle, and a later release code
  // for all blocks would still take them.
  if (Mode() != ReceiveMode::kKeepOnClose) ReleaseAll(TakeHeld(connection));
  FreeState(context);
  return kStatusSuccess;
}

bool ReadWord(const void* input, std::uint32_t length, std::uint32_t* word) {
  if (length < sizeof(*word)) return false;
  // Copied instead of cast, since the input need not be aligned. Bytes beyond the first four are
  // ignored.
  std::memcpy(word, input, sizeof(*word));
  return true;
}

void JoinThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(g_lock);
    // The threads take g_lock themselves in TakeHeld, so joining them while holding it would
    // deadlock. They are moved out first.
    threads.swap(g_threads);
  }
  for (auto& t : threads) t.join();
}

// No release thread may outlive the module.
std::uint32_t Stop(FilterRegistration) {
  JoinThreads();
  AppendToLog("stop");
  return kStatusSuccess;
}

// returned is set only by the two codes that produce output, and only when the buffer has room for
// 8 bytes. A smaller buffer and an unknown code both still answer success.
std::uint32_t DeviceControl(FilterRegistration, std::uint32_t code, const void* input, std::uint32_t input_length,
                            void* output, std::uint32_t output_size, std::uint32_t* returned) {
  std::uint32_t word = 0;
  switch (code) {
    case kCodeVersion:
      if (output_size >= 8) {
        std::memcpy(output, "testsift", 8);
        *returned = 8;
      }
      return kStatusSuccess;
    case kCodeSetMode:
      if (!ReadWord(input, input_length, &word)) return kStatusUnsuccessful;
      g_mode = word;
      return kStatusSuccess;
    case kCodeSetDeferral:
      if (!ReadWord(input, input_length, &word)) return kStatusUnsuccessful;
      g_defer = word;
      return kStatusSuccess;
    case kCodeReleaseHeld:
      ReleaseAll(TakeHeld(nullptr));
      return kStatusSuccess;
    case kCodeReleaseReversed: {
      auto held = TakeHeld(nullptr);
      std::reverse(held.begin(), held.end());
      ReleaseAll(held);
      return kStatusSuccess;
    }
    case kCodeReleaseNewest: {
      PacketRecord* newest = nullptr;
      {
        std::lock_guard guard(g_lock);
        if (g_held_blocks.empty()) return kStatusSuccess;
        // TakeHeld would empty the list, so the last entry is taken by hand. It may belong to any
        // connection.
        newest = g_held_blocks.back().second;
        g_held_blocks.pop_back();
      }
      g_services->release_block(newest, 0);
      return kStatusSuccess;
    }
    case kCodeReleaseOnThread: {
      std::lock_guard guard(g_lock);
      // The new thread waits in TakeHeld until this guard is gone. It is stored so that
      // JoinThreads can join it, because destroying a joinable std::thread ends the process.
      g_threads.emplace_back([] { ReleaseAll(TakeHeld(nullptr)); });
      return kStatusSuccess;
    }
    case kCodeJoinThreads:
      JoinThreads();
      return kStatusSuccess;
    case kCodeReleaseSends: {
      std::vector<SendRecord*> sends;
      {
        std::lock_guard guard(g_lock);
        // Takes "ASK" requests still waiting for an answer too, and releases them unchanged.
        sends.swap(g_held_sends);
      }
      for (SendRecord* s : sends) g_services->release_send(s, 0);
      return kStatusSuccess;
    }
    case kCodeContinueRequests: {
      std::vector<std::pair<PendingRequest, bool>> deferred;
      {
        std::lock_guard guard(g_lock);
        deferred.swap(g_deferred);
      }
      for (const auto& [request, disconnect] : deferred)
        (disconnect ? g_services->continue_disconnect : g_services->continue_flush)(request, 0);
      return kStatusSuccess;
    }
    case kCodeCounters:
      if (output_size >= 8) {
        const std::uint32_t words[2] = {g_blocks_seen.load(), g_open.load()};
        std::memcpy(output, words, sizeof(words));
        *returned = 8;
      }
      return kStatusSuccess;
    default:
      return kStatusSuccess;
  }
}

// Slots not assigned here stay zero from the initialisation.
const FilterDescriptor kDescriptor = [] {
  FilterDescriptor d{};
  d.size = kFilterDescriptorSize;
  d.shutdown = Shutdown;
  d.connect = Connect;
  d.connect_completed = ConnectCompleted;
  d.disconnect = Disconnect;
  d.flush_receive_queue = FlushReceive;
  d.flush_send_queue = FlushSend;
  d.receive = Receive;
  d.send = Send;
  d.device_control = DeviceControl;
  d.alert_answer = AlertAnswer;
  d.close = Close;
  d.stop = Stop;
  return d;
}();

std::uint32_t Init(RegistrationCookie cookie, const CoreServiceTable* services) {
  // A module may stay mapped between loads; each load starts afresh.
  g_mode = 0;
  g_defer = 0;
  g_blocks_seen = 0;
  g_open = 0;
  // A zero setting leaves the filter unregistered, yet Init still reports 0.
  if (g_exports->Get<kOrdinalReadNumber>()(2, "Filters", kTestFilterName, 1) == 0) return 0;
  // Set before registering, because the slots use it and may be called as soon as the filter is
  // known.
  g_services = services;
  services->register_filter(cookie, kTestDeviceType, 2, 1, 2, 0, &kDescriptor);
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint32_t DriverEntry(const KernelExports* exports) {
  // Stored before the driver is registered, because Init reads it and may run inside that call.
  g_exports = exports;
  return exports->Get<kOrdinalRegisterDriver>()(kTestFilterName, Init);
}
