// The handler table of a control device: one handler per device type (the
// high 16 bits of a control code). Handlers may be added and removed while
// requests are served; a removed handler finishes the calls already in it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace kestrel::device {

// The client connection a request came on: a number the device server gives
// each connection it accepts, never reused in the process. 0 stands for no
// connection (a request dispatched directly, not through a server).
using ClientId = std::uint64_t;

// The client whose request the calling thread is handling; 0 outside a
// handler, and inside one that Dispatch (not DispatchFrom) called.
ClientId CurrentClient();

// Told once about each client connection, after its last request, when the
// server closes it.
using ClosedHandler = std::function<void(ClientId client)>;

// A device control of transfer method "neither": the handler gets the
// caller's buffers as they are. With input_length 0, `input` carries the
// caller's plain value and must not be read through. The device server puts
// one zero byte after any input (not counted), so a handler that scans text
// for its end stays inside the buffer, and hands over an output buffer of
// output_size bytes, zero-filled. *returned starts at 0. The result is the
// request's success.
using DeviceHandler = std::function<bool(std::uint32_t code, const void* input, std::uint32_t input_length,
                                         void* output, std::uint32_t output_size, std::uint32_t* returned)>;

class DeviceRouter {
 public:
  // False when the device type already has a handler.
  bool Register(std::uint16_t device_type, DeviceHandler handler);
  void Unregister(std::uint16_t device_type);

  // Calls the handler of the code's device type; false for a type without one.
  bool Dispatch(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                std::uint32_t output_size, std::uint32_t* returned) const;
  // Dispatch on behalf of a client connection: CurrentClient() answers
  // `client` inside the handler.
  bool DispatchFrom(ClientId client, std::uint32_t code, const void* input, std::uint32_t input_length,
                    void* output, std::uint32_t output_size, std::uint32_t* returned) const;

  // Closed handlers, called in the order they were added. Unwatch waits for
  // calls already in the handler; a handler must not watch or unwatch.
  std::uint64_t WatchClosed(ClosedHandler handler);
  void UnwatchClosed(std::uint64_t watch);
  void NotifyClosed(ClientId client) const;

 private:
  mutable std::shared_mutex lock_;
  std::unordered_map<std::uint16_t, std::shared_ptr<const DeviceHandler>> handlers_;
  mutable std::shared_mutex closed_lock_;  // shared while handlers run
  std::vector<std::pair<std::uint64_t, ClosedHandler>> closed_handlers_;
  std::uint64_t next_watch_ = 1;
};

}  // namespace kestrel::device
