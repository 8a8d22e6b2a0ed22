#include "pagesift/table_readers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pagesift/driver_state.h"
#include "pagesift/text_compare.h"
#include "pagesift/web_settings.h"

namespace kestrel::pagesift {

namespace {

// Readers count themselves in stripes, one per thread, so that the threads
// of many connections neither meet on a lock nor bounce one cache line for
// every lookup. The current table changes only while the gate is
// closed, which the swapper does, under the pattern lock, by raising
// `swapping` and then finding every stripe empty. A reader counts itself
// and then looks at `swapping`; both sides use sequentially consistent
// operations, so at least one sees the other: the swapper a reader's count
// (and gives up), or the reader the raised gate (and waits until it opens,
// then reads the new table, which the gate's opening publishes). A reader
// leaving counts down with release, which the swapper's check acquires, so
// its last use of the table comes before the table is freed. `swapping`
// and the pending table are written only under the pattern lock.
constexpr std::size_t kStripes = kThreadStripes;

// Two lines each: neighbouring lines are fetched in pairs.
struct alignas(128) Stripe {
  std::atomic<std::uint32_t> readers{0};
};

struct TableState {
  Stripe stripes[kStripes];
  alignas(128) std::atomic<bool> swapping{false};
  std::atomic<PatternTable*> current{nullptr};
  std::atomic<PatternTable*> pending{nullptr};
};

TableState& Tables() {
  static TableState state;
  return state;
}

// What a thread's readers share: while one of them is inside, how many are
// and the table the outermost read. A nested reader counts nothing: the
// outermost one's count keeps the table from changing until it leaves, and
// it leaves last.
struct ThreadReaders {
  std::uint32_t depth = 0;
  const PatternTable* table = nullptr;
};

// In the static TLS block (16 bytes of the room the loader keeps for loaded
// modules) and constant-initialised: the general model, or a guard, would
// cost a resolver call per reader.
__attribute__((tls_model("initial-exec"))) constinit thread_local ThreadReaders this_thread;

// With the pattern lock held: closes the gate when no reader is inside.
bool CloseGateIfIdle(TableState& t) {
  t.swapping.store(true, std::memory_order_seq_cst);
  for (const Stripe& stripe : t.stripes) {
    if (stripe.readers.load(std::memory_order_seq_cst) != 0) {
      t.swapping.store(false, std::memory_order_seq_cst);
      return false;
    }
  }
  return true;
}

void OpenGate(TableState& t) { t.swapping.store(false, std::memory_order_seq_cst); }

template <class T>
void Store(T& field, T value) {
  std::atomic_ref(field).store(value, std::memory_order_relaxed);
}

template <class T>
T Load(T& field) {
  return std::atomic_ref(field).load(std::memory_order_relaxed);
}

// The caller keeps the table alive (a reader, or the pattern lock with no
// reader inside).
void ApplySiteWith(const PatternTable* table, HttpScb* scb) {
  const SiteRecord* site = FindSite(table, scb->host());
  Store(scb->site, site);
  if (site) {
    Store(scb->site_flags, site->flags);
    Store(scb->cookie_reply, site->cookie_reply);
    Store(scb->referer_reply, site->referer_reply);
    Store(scb->agent_reply, site->agent_reply);
    Store(scb->from_reply, site->from_reply);
    return;
  }
  const ReplyTexts replies = DefaultReplies();
  Store(scb->site_flags, DefaultSiteFlags());
  Store(scb->cookie_reply, replies.cookie);
  Store(scb->referer_reply, replies.referer);
  Store(scb->agent_reply, replies.agent);
  Store(scb->from_reply, replies.from);
}

void RefreshWith(const PatternTable* table) {
  DriverState& d = Driver();
  kern::SpinLockGuard guard(d.list_lock);
  for (HttpScb* scb = d.list_head; scb; scb = scb->next) ApplySiteWith(table, scb);
}

// With the pattern lock held and the gate closed: puts fresh in force and
// returns the table it displaced.
PatternTable* SwapCurrent(TableState& t, PatternTable* fresh) {
  PatternTable* displaced = t.current.load(std::memory_order_relaxed);
  t.current.store(fresh, std::memory_order_release);
  RefreshWith(fresh);
  OpenGate(t);
  return displaced;
}

// The pending table goes in force once no reader is inside.
void AdoptPending(TableState& t) {
  PatternTable* displaced = nullptr;
  {
    kern::SpinLockGuard guard(Driver().pattern_lock);
    PatternTable* pending = t.pending.load(std::memory_order_relaxed);
    if (pending && CloseGateIfIdle(t)) {
      t.pending.store(nullptr, std::memory_order_relaxed);
      displaced = SwapCurrent(t, pending);
    }
  }
  FreeTable(displaced);
}

}  // namespace

ConfigReader::ConfigReader() {
  ThreadReaders& mine = this_thread;
  if (mine.depth > 0) {
    ++mine.depth;
    table_ = mine.table;
    return;
  }
  TableState& t = Tables();
  if (t.pending.load(std::memory_order_acquire)) AdoptPending(t);
  t.stripes[ThreadStripe()].readers.fetch_add(1, std::memory_order_seq_cst);
  // A swap that did not see this count: it runs under the pattern lock, and
  // once that is ours, it is over. (One that saw it gives up at once.)
  while (t.swapping.load(std::memory_order_seq_cst)) {
    kern::SpinLockGuard wait(Driver().pattern_lock);
  }
  table_ = mine.table = t.current.load(std::memory_order_acquire);
  mine.depth = 1;
}

ConfigReader::~ConfigReader() {
  ThreadReaders& mine = this_thread;
  if (--mine.depth > 0) return;
  mine.table = nullptr;
  Tables().stripes[ThreadStripe()].readers.fetch_sub(1, std::memory_order_release);
}

void InstallTable(PatternTable* fresh) {
  TableState& t = Tables();
  PatternTable* displaced = nullptr;
  {
    kern::SpinLockGuard guard(Driver().pattern_lock);
    if (CloseGateIfIdle(t))
      displaced = SwapCurrent(t, fresh);
    else
      displaced = t.pending.exchange(fresh, std::memory_order_acq_rel);
  }
  FreeTable(displaced);
}

PatternTable* TakePendingTable() {
  kern::SpinLockGuard guard(Driver().pattern_lock);
  return Tables().pending.exchange(nullptr, std::memory_order_acq_rel);
}

void ReleaseTables(PatternTable** current, PatternTable** pending) {
  TableState& t = Tables();
  kern::SpinLockGuard guard(Driver().pattern_lock);
  *current = t.current.exchange(nullptr, std::memory_order_acq_rel);
  *pending = t.pending.exchange(nullptr, std::memory_order_acq_rel);
}

void RefreshConnections() {
  ConfigReader reader;
  RefreshWith(reader.table());
}

const SiteRecord* SiteOf(HttpScb* scb) { return Load(scb->site); }

const SiteRecord* FindSite(const PatternTable* table, const char* host) {
  if (!table) return nullptr;
  for (const SiteRecord* site = table->sites; site; site = site->next)
    if (SiteNameMatches(host, kHostSize, site->name)) return site;
  return nullptr;
}

void ApplySite(HttpScb* scb) {
  ConfigReader reader;
  ApplySiteWith(reader.table(), scb);
}

std::uint32_t CookieRuleOf(const char* host) {
  ConfigReader reader;
  const SiteRecord* site = FindSite(reader.table(), host);
  if (!site) return 0;
  if (site->flags & kSitePermitCookies) return 2;
  if (site->flags & kSiteBlockCookies) return 1;
  return 0;
}

std::uint32_t SiteFlagsOf(HttpScb* scb) { return Load(scb->site_flags); }
const char* CookieReplyOf(HttpScb* scb) { return Load(scb->cookie_reply); }
const char* RefererReplyOf(HttpScb* scb) { return Load(scb->referer_reply); }
const char* AgentReplyOf(HttpScb* scb) { return Load(scb->agent_reply); }
const char* FromReplyOf(HttpScb* scb) { return Load(scb->from_reply); }

}  // namespace kestrel::pagesift
