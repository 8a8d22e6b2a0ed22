#include "pagesift/table_readers.h"

#include <atomic>

#include "pagesift/driver_state.h"
#include "pagesift/text_compare.h"
#include "pagesift/web_settings.h"

namespace kestrel::pagesift {

namespace {

// Guarded by the pattern lock.
struct TableState {
  std::uint32_t readers = 0;
  PatternTable* current = nullptr;
  PatternTable* pending = nullptr;
};

TableState& Tables() {
  static TableState state;
  return state;
}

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

}  // namespace

ConfigReader::ConfigReader() {
  TableState& t = Tables();
  PatternTable* displaced = nullptr;
  {
    kern::SpinLockGuard guard(Driver().pattern_lock);
    if (t.readers == 0 && t.pending) {
      displaced = t.current;
      t.current = t.pending;
      t.pending = nullptr;
      RefreshWith(t.current);
    }
    ++t.readers;
    table_ = t.current;
  }
  FreeTable(displaced);
}

ConfigReader::~ConfigReader() {
  kern::SpinLockGuard guard(Driver().pattern_lock);
  --Tables().readers;
}

void InstallTable(PatternTable* fresh) {
  TableState& t = Tables();
  PatternTable* displaced = nullptr;
  {
    kern::SpinLockGuard guard(Driver().pattern_lock);
    if (t.readers > 0) {
      displaced = t.pending;
      t.pending = fresh;
    } else {
      displaced = t.current;
      t.current = fresh;
      RefreshWith(t.current);
    }
  }
  FreeTable(displaced);
}

PatternTable* TakePendingTable() {
  kern::SpinLockGuard guard(Driver().pattern_lock);
  PatternTable* pending = Tables().pending;
  Tables().pending = nullptr;
  return pending;
}

void ReleaseTables(PatternTable** current, PatternTable** pending) {
  TableState& t = Tables();
  kern::SpinLockGuard guard(Driver().pattern_lock);
  *current = t.current;
  *pending = t.pending;
  t.current = t.pending = nullptr;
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
