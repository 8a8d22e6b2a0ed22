#include "pagesift/table_readers.h"

#include <atomic>
#include <cstdint>

#include "pagesift/driver_state.h"
#include "pagesift/text_compare.h"
#include "pagesift/web_settings.h"

namespace kestrel::pagesift {

namespace {

constexpr std::uint32_t kSwapping = 0x80000000;

// Readers only count themselves in the gate, so that the threads of many
// connections do not meet on a lock for every lookup. The current table
// changes only while the gate is closed (kSwapping, taken when no reader is
// inside) and the pattern lock is held; the pending table is written under
// the pattern lock.
struct TableState {
  std::atomic<std::uint32_t> gate{0};  // readers inside, or kSwapping
  std::atomic<PatternTable*> current{nullptr};
  std::atomic<PatternTable*> pending{nullptr};
};

TableState& Tables() {
  static TableState state;
  return state;
}

// With the pattern lock held: closes the gate when no reader is inside.
bool CloseGateIfIdle(TableState& t) {
  std::uint32_t idle = 0;
  return t.gate.compare_exchange_strong(idle, kSwapping, std::memory_order_acq_rel);
}

void OpenGate(TableState& t) { t.gate.store(0, std::memory_order_release); }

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
  TableState& t = Tables();
  if (t.pending.load(std::memory_order_acquire)) AdoptPending(t);
  std::uint32_t seen = t.gate.load(std::memory_order_relaxed);
  for (;;) {
    if (seen & kSwapping) {
      // The swap runs under the pattern lock: once that is ours, it is over.
      { kern::SpinLockGuard wait(Driver().pattern_lock); }
      seen = t.gate.load(std::memory_order_relaxed);
      continue;
    }
    if (t.gate.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed)) break;
  }
  table_ = t.current.load(std::memory_order_acquire);
}

ConfigReader::~ConfigReader() { Tables().gate.fetch_sub(1, std::memory_order_release); }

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
