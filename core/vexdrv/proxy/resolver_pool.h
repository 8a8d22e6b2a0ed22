// A few threads that run the (blocking) resolver for the sessions, so that
// no event loop waits for a name. A session holds a Lookup while its name is
// resolved; the lookup wakes it when the answer is in. A Lookup dropped
// before then is cancelled: its answer is thrown away and its wake never
// runs once the Lookup is gone.
#pragma once
#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vexdrv/proxy/proxy_config.h"
#include "vexdrv/proxy/socket_owner.h"

namespace kestrel::vexdrv::proxy {

// The two ends of an accepted client connection whose program is wanted,
// as getsockname()/getpeername() report them for our side.
struct OwnerQuery {
  sockaddr_storage local{};  // IPv4 or IPv6, both of one family
  sockaddr_storage peer{};
};

struct Resolved {
  bool found = false;
  sockaddr_storage address{};
  socklen_t length = 0;
  std::optional<SocketOwner> owner;  // when asked for
};

class Lookup {
 public:
  struct State;
  explicit Lookup(std::shared_ptr<State> state);
  ~Lookup();
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  // True once the answer is in (then *out holds it).
  bool Take(Resolved* out) const;

 private:
  std::shared_ptr<State> state_;
};

class ResolverPool {
 public:
  ResolverPool(Resolver resolver, unsigned threads);
  // Waits for the lookups in progress; the queued ones are dropped.
  ~ResolverPool();
  ResolverPool(const ResolverPool&) = delete;
  ResolverPool& operator=(const ResolverPool&) = delete;

  // `wake` runs on a pool thread when the answer is in, unless the Lookup
  // was dropped first.
  // With owner_of the program at the client's end is found too: that scans
  // /proc, no work for an event loop either. An empty host is not resolved.
  std::unique_ptr<Lookup> Resolve(std::string host, std::uint16_t port, std::function<void()> wake,
                                  std::optional<OwnerQuery> owner_of = std::nullopt);

 private:
  void Run();

  const Resolver resolver_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<Lookup::State>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kestrel::vexdrv::proxy
