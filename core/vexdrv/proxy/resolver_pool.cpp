/*
 * Runs name lookups, and on request the search for a connection's program, on worker threads.
 * Resolve queues a shared State and hands back a Lookup on it; a worker takes the State off the
 * queue, does the blocking work with no lock held, then stores the answer and calls wake. The
 * pool's lock guards the queue and the stop flag, while each State's own lock guards its wake and
 * answer. Shared ownership keeps a State alive for whichever side finishes last.
 */
#include "vexdrv/proxy/resolver_pool.h"

namespace kestrel::vexdrv::proxy {

struct Lookup::State {
  std::string host;
  std::uint16_t port = 0;
  std::optional<OwnerQuery> owner_of;
  std::mutex lock;
  std::function<void()> wake;  // emptied when the Lookup goes
  bool done = false;
  Resolved answer;
};

Lookup::Lookup(std::shared_ptr<State> state) : state_(std::move(state)) {}

Lookup::~Lookup() {
  // Under the lock: a wake in progress ends before the session can go.
  std::lock_guard guard(state_->lock);
  state_->wake = nullptr;
}

bool Lookup::Take(Resolved* out) const {
  std::lock_guard guard(state_->lock);
  if (!state_->done) return false;
  *out = state_->answer;
  return true;
}

ResolverPool::ResolverPool(Resolver resolver, unsigned threads) : resolver_(std::move(resolver)) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

ResolverPool::~ResolverPool() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::unique_ptr<Lookup> ResolverPool::Resolve(std::string host, std::uint16_t port, std::function<void()> wake,
                                              std::optional<OwnerQuery> owner_of) {
  auto state = std::make_shared<Lookup::State>();
  state->host = std::move(host);
  state->port = port;
  state->owner_of = owner_of;
  state->wake = std::move(wake);
  {
    std::lock_guard guard(lock_);
    queue_.push_back(state);
  }
  ready_.notify_one();
  return std::make_unique<Lookup>(std::move(state));
}

void ResolverPool::Run() {
  for (;;) {
    std::shared_ptr<Lookup::State> state;
    {
      std::unique_lock guard(lock_);
      ready_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      state = std::move(queue_.front());
      queue_.pop_front();
    }
    {
      std::lock_guard guard(state->lock);
      if (!state->wake) continue;  // nobody waits for it any more
    }
    Resolved answer;
    if (!state->host.empty()) answer.found = resolver_(state->host, state->port, &answer.address, &answer.length);
    // A target that does not resolve is refused at once: no program is wanted for it.
    if (state->owner_of && (state->host.empty() || answer.found))
      answer.owner = FindPeerOwner(state->owner_of->local, state->owner_of->peer);
    // The Lookup may have gone while the work ran, so wake is tested a second time under the lock.
    std::lock_guard guard(state->lock);
    state->answer = answer;
    state->done = true;
    // Runs with the State's lock held, so wake must neither call Take nor destroy the Lookup: both
    // lock the same non-recursive mutex. It should only signal the session's loop.
    if (state->wake) state->wake();
  }
}

}  // namespace kestrel::vexdrv::proxy
