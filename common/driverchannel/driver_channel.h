// The driver control channel: one process-wide handle on the core daemon's
// control device, and the requests that several programs send through it.
//
// The handle is opened by the first request and stays open. A device that
// cannot be opened makes the request fail quietly and leaves the handle
// invalid, so the next request tries again. A request whose connection
// breaks closes the handle, so the next request reopens it. When a kept
// connection turns out to be broken before any of the answer came back (the
// daemon was restarted since), the request is sent once more on a fresh
// connection. Requests of several threads are sent one after the other.
//
// Every failure is a 0 or false result; nothing is printed. Why the
// calling thread's last request failed is kept, as the system keeps a
// thread's last error.
#pragma once
#include <cstdint>

#include "base/win32_errors.h"

namespace kestrel::driver {

// One synchronous device control. With input_length 0 the input pointer
// itself is passed as a plain value. `returned` may be null. Nonzero on success.
bool DriverRequest(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                   std::uint32_t output_size, std::uint32_t* returned);

// The same on one of a few streams other than the handle, for requests that
// leave no state on the connection (queuing an event): threads then do not
// wait for each other's round trips.
bool DriverRequestStateless(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                                 std::uint32_t output_size, std::uint32_t* returned);

// The error of the calling thread's last request through this channel, 0
// after a success: kAccessDenied for a code that this process's account may
// not send (the device serves accounts outside the Kestrel root's group only
// the codes meant for every program), kFileNotFound when no daemon serves the
// device, else the device's or the connection's error.
err::Status DriverLastError();

// Closes the handle if it is open; the next request opens it again. The
// other streams are opened again on their next request.
void DriverClose();

// The 4-byte outputs of the presence and enable queries; 0 when the request fails.
std::uint32_t DriverFiltersPresent();
std::uint32_t DriverEnabled();

// Sets the enable state of all filtering (flag as a 4-byte input).
bool DriverSetEnabled(std::uint32_t flag);

// Load or unload all filters (the 4-byte input "ALL" and its zero).
bool DriverLoadFilters();
bool DriverUnloadFilters();

// Tell the HTTP filter to reread its settings, block lists or ports.
bool HttpReloadSettings();
bool HttpReloadBlockLists();
bool HttpReloadPorts();

// The HTTP filter's cookie rule for a host: *rule receives the first 32-bit
// word of the answer (2 permit, 1 block, 0 no rule). The host name is sent
// without its terminating zero.
bool HttpCookieRuleOf(const char* host, std::uint32_t* rule);

}  // namespace kestrel::driver
