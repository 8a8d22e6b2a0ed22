// The handler table of a control device: one handler per device type (the
// high 16 bits of a control code). Handlers may be added and removed while
// requests are served; a removed handler finishes the calls already in it.
//
// Admission is per code: a trusted caller may send every code, any other
// caller only the codes that the handler's registration opened to everyone.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "base/win32_errors.h"

namespace kestrel::device {

// The client connection a request came on: a number the device server gives
// each connection it accepts, never reused in the process. 0 stands for no
// connection (a request dispatched directly, not through a server).
using ClientId = std::uint64_t;

// The client whose request the calling thread is handling; 0 outside a
// handler, and inside one that Dispatch (not DispatchFrom) called.
ClientId CurrentClient();

// Who sent a request: the connection it came on, and whether the device
// trusts the peer behind it (the server decides once, when it accepts).
struct Caller {
  ClientId client = 0;
  bool trusted = false;
};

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
  // False when the device type already has a handler. The open codes are
  // the handler's codes that untrusted callers may send too.
  bool Register(std::uint16_t device_type, DeviceHandler handler, std::vector<std::uint32_t> open_codes = {});
  void Unregister(std::uint16_t device_type);

  // Whether the caller may send the code: a trusted caller any code, another
  // only a code opened by the registration of its type's handler.
  bool Admits(const Caller& caller, std::uint32_t code) const;

  // Calls the handler of the code's device type for a trusted caller inside
  // this process; false for a type without one.
  bool Dispatch(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                std::uint32_t output_size, std::uint32_t* returned) const;
  // Dispatch on behalf of a client connection: CurrentClient() answers
  // caller.client inside the handler. 0 when the handler succeeded;
  // kAccessDenied, without calling the handler, for a code the caller is not
  // admitted to; kNotSupported for a type without handler; kGenFailure when
  // the handler failed.
  err::Status DispatchFrom(const Caller& caller, std::uint32_t code, const void* input, std::uint32_t input_length,
                           void* output, std::uint32_t output_size, std::uint32_t* returned) const;

  // Closed handlers, called in the order they were added. Unwatch waits for
  // calls already in the handler; a handler must not watch or unwatch.
  std::uint64_t WatchClosed(ClosedHandler handler);
  void UnwatchClosed(std::uint64_t watch);
  void NotifyClosed(ClientId client) const;

 private:
  struct Route {
    DeviceHandler handler;
    std::vector<std::uint32_t> open_codes;  // sorted
  };
  std::shared_ptr<const Route> Find(std::uint32_t code) const;

  mutable std::shared_mutex lock_;
  std::unordered_map<std::uint16_t, std::shared_ptr<const Route>> routes_;
  mutable std::shared_mutex closed_lock_;  // shared while handlers run
  std::vector<std::pair<std::uint64_t, ClosedHandler>> closed_handlers_;
  std::uint64_t next_watch_ = 1;
};

}  // namespace kestrel::device
