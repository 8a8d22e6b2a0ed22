// Start, stop and the reloads of the web filter configuration. Reloads are
// serialised among themselves; connections go on while they run.
#include <mutex>

#include "pagesift/block_patterns.h"
#include "pagesift/connection_lists.h"
#include "pagesift/reply_pool.h"
#include "pagesift/script_url_ring.h"
#include "pagesift/site_list.h"
#include "pagesift/table_readers.h"
#include "pagesift/web_config.h"
#include "pagesift/web_settings.h"

namespace kestrel::pagesift {

namespace {

constexpr const char* kDefaultsBlockKey = "HTTPConfig\\Sites\\(Defaults)\\Block";

// The mutex is not recursive, so functions that hold it call ReadSettings and ReadBlockLists, not
// LoadSettings or LoadBlockLists, which would lock it again.
std::mutex& ReloadLock() {
  static std::mutex lock;
  return lock;
}

// Runs with the reload lock held. The pending table is taken back and freed before the new lists
// are read.
void ReadBlockLists() {
  FreeTable(TakePendingTable());
  Pattern* global_patterns = nullptr;
  // Passing null for the exceptions leaves exception entries of the defaults key unread.
  LoadPatterns(kDefaultsBlockKey, &global_patterns, nullptr);
  SiteRecord* sites = LoadSublists();
  PatternTable* table = BuildTable(global_patterns, sites);
  // Without a table the two lists still belong to this function; once BuildTable succeeds they
  // must not be freed here.
  if (!table) {
    FreePatterns(global_patterns);
    FreeSites(sites);
    return;
  }
  InstallTable(table);
}

}  // namespace

void LoadSettings() {
  std::lock_guard guard(ReloadLock());
  ReadSettings();
}

void LoadBlockLists() {
  std::lock_guard guard(ReloadLock());
  ReadBlockLists();
}

// The application list is left out because LoadApps frees the old array without a lock, while
// connections may be reading it.
void LoadAll() {
  std::lock_guard guard(ReloadLock());
  LoadPorts();
  ReadSettings();
  ReadBlockLists();
}

void StartConfig() {
  std::lock_guard guard(ReloadLock());
  ClearSettings();
  ClearScriptUrlRing();
  LoadPorts();
  LoadApps();
  ReadSettings();
  ReadBlockLists();
}

// Takes both tables out of use before freeing them, then drops the lists, the reply pool and the
// settings.
void StopConfig() {
  std::lock_guard guard(ReloadLock());
  PatternTable* current = nullptr;
  PatternTable* pending = nullptr;
  ReleaseTables(&current, &pending);
  FreeTable(current);
  FreeTable(pending);
  FreeLists();
  FreeReplyPool();
  ClearSettings();
}

}  // namespace kestrel::pagesift
