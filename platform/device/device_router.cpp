/*
 * Routes control codes to handlers by device type and tells closed handlers about finished
 * clients. Routes are shared, immutable objects: Find copies the pointer under a shared lock, and
 * the handler runs after that lock is released, so it may take long or change the routes itself.
 * Closed handlers work the other way and run with their lock held. The current client is kept per
 * thread, for the length of a DispatchFrom call.
 */
#include "device/device_router.h"

#include <algorithm>
#include <mutex>

#include "device/wire_format.h"

namespace kestrel::device {
namespace {

thread_local ClientId t_client = 0;

bool Opens(const std::vector<std::uint32_t>& open_codes, std::uint32_t code) {
  // Needs the sorted order that Register gives the codes.
  return std::binary_search(open_codes.begin(), open_codes.end(), code);
}

}  // namespace

ClientId CurrentClient() { return t_client; }

bool DeviceRouter::Register(std::uint16_t device_type, DeviceHandler handler, std::vector<std::uint32_t> open_codes) {
  std::sort(open_codes.begin(), open_codes.end());
  auto route = std::make_shared<const Route>(Route{std::move(handler), std::move(open_codes)});
  std::unique_lock lock(lock_);
  // emplace keeps an existing entry, so a second registration of a type changes nothing and
  // returns false.
  return routes_.emplace(device_type, std::move(route)).second;
}

void DeviceRouter::Unregister(std::uint16_t device_type) {
  std::unique_lock lock(lock_);
  // Drops only the table's reference; a call in progress holds its own until the handler returns.
  routes_.erase(device_type);
}

std::shared_ptr<const DeviceRouter::Route> DeviceRouter::Find(std::uint32_t code) const {
  std::shared_lock lock(lock_);
  auto it = routes_.find(DeviceTypeOf(code));
  return it == routes_.end() ? nullptr : it->second;
}

bool DeviceRouter::Admits(const Caller& caller, std::uint32_t code) const {
  if (caller.trusted) return true;
  const auto route = Find(code);
  return route && Opens(route->open_codes, code);
}

bool DeviceRouter::Dispatch(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                            std::uint32_t output_size, std::uint32_t* returned) const {
  *returned = 0;
  const auto route = Find(code);
  return route && route->handler(code, input, input_length, output, output_size, returned);
}

err::Status DeviceRouter::DispatchFrom(const Caller& caller, std::uint32_t code, const void* input,
                                       std::uint32_t input_length, void* output, std::uint32_t output_size,
                                       std::uint32_t* returned) const {
  *returned = 0;
  // The route decided on is the one called, even when it is replaced meanwhile.
  const auto route = Find(code);
  // Denial is tested before a missing route, so an untrusted caller gets kAccessDenied for an
  // unknown type too, and only a trusted one sees kNotSupported.
  if (!caller.trusted && !(route && Opens(route->open_codes, code))) return err::kAccessDenied;
  if (!route) return err::kNotSupported;
  // Saved and put back, so a handler that dispatches for another client on this thread finds its
  // own number again afterwards.
  const ClientId outer = t_client;
  t_client = caller.client;
  const bool ok = route->handler(code, input, input_length, output, output_size, returned);
  t_client = outer;
  return ok ? err::kSuccess : err::kGenFailure;
}

std::uint64_t DeviceRouter::WatchClosed(ClosedHandler handler) {
  std::unique_lock lock(closed_lock_);
  closed_handlers_.emplace_back(next_watch_, std::move(handler));
  return next_watch_++;
}

void DeviceRouter::UnwatchClosed(std::uint64_t watch) {
  std::unique_lock lock(closed_lock_);
  std::erase_if(closed_handlers_, [&](const auto& entry) { return entry.first == watch; });
}

void DeviceRouter::NotifyClosed(ClientId client) const {
  std::shared_lock lock(closed_lock_);
  for (const auto& [watch, handler] : closed_handlers_) handler(client);
}

}  // namespace kestrel::device
