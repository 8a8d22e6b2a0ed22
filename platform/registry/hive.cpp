#include "registry/hive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "base/root.h"
#include "registry/key_store.h"

namespace kestrel::reg {
namespace {

constexpr mode_t kSharedHiveMode = 0644;
constexpr mode_t kUserHiveMode = 0600;

// This process's connections by file. Function-local, like the registry's
// other tables, so that static initialisers elsewhere may use the registry;
// never destroyed, so that exit handlers and static destructors may too.
struct OpenHives {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Hive>> by_file;
  pid_t pid = 0;
};

OpenHives& Hives() {
  static OpenHives* hives = new OpenHives;
  return *hives;
}

bool IsUserHive(HiveId hive) { return hive == HiveId::kCurrentUser; }

// Makes the folder and an empty file with the hive's mode before SQLite sees
// it: SQLite would create it with the umask's idea of the mode. Failures are
// left to the open that follows, which still reads a hive it cannot write.
void PrepareFile(HiveId hive, const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path dir = file.parent_path();
  if (!std::filesystem::is_directory(dir, ec) && std::filesystem::create_directories(dir, ec)) {
    ::chmod(dir.c_str(), IsUserHive(hive) ? 0700 : 0755);
  }
  const mode_t mode = IsUserHive(hive) ? kUserHiveMode : kSharedHiveMode;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd >= 0) {
    ::fchmod(fd, mode);
    ::close(fd);
  }
}

Status Seed(HiveId hive, Db& db) {
  std::int64_t id = 0;
  bool any = false;
  bool last = false;
  if (hive == HiveId::kUsers) {
    return store::CreatePath(db, store::kRootId, {".Default"}, "", &id, nullptr, &any, &last);
  }
  if (hive != HiveId::kClassesRoot) return err::kSuccess;
  // The desktop's own opener picks the browser; callers pass %1 as one argument.
  static constexpr std::string_view kHtmlFile("htmlfile\0", 9);
  static constexpr std::string_view kOpenCommand("xdg-open \"%1\"\0", 14);
  Status s = store::CreatePath(db, store::kRootId, {".html"}, "", &id, nullptr, &any, &last);
  if (s == err::kSuccess) s = store::PutValue(db, id, "", kSz, kHtmlFile);
  if (s == err::kSuccess) {
    s = store::CreatePath(db, store::kRootId, {"htmlfile", "shell", "open", "command"}, "", &id, nullptr, &any,
                          &last);
  }
  if (s == err::kSuccess) s = store::PutValue(db, id, "", kSz, kOpenCommand);
  return s;
}

Status EnterWal(Db& db) {
  bool in_wal = false;
  {
    Statement mode = db.Prepare("PRAGMA journal_mode");
    int rc = mode.Step();
    if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
    in_wal = mode.Text(0) == "wal";
  }  // a statement still open would keep the switch from happening
  if (!in_wal) {
    // Processes opening a new hive together all switch it: the switch reads the
    // header and then writes it, and a connection that finds another already
    // writing fails at once rather than wait. Once the other is done the file
    // is in WAL mode and another try only reads.
    Statement set = db.Prepare("PRAGMA journal_mode = WAL");
    int rc = set.StepUntilNotBusy();
    if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
    if (set.Text(0) != "wal") return err::kRegistryIoFailed;
  }
  int persist = 1;
  sqlite3_file_control(db.raw(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  return db.Exec("PRAGMA synchronous = NORMAL");
}

Status OpenHive(HiveId hive, const std::filesystem::path& file, std::shared_ptr<Hive>* out) {
  PrepareFile(hive, file);
  std::unique_ptr<Db> db;
  Status s = Db::Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, &db);
  if (s != err::kSuccess) return s;
  const bool read_only = db->ReadOnly();
  if (!read_only) {
    s = EnterWal(*db);
    if (s != err::kSuccess) return s;
  }
  auto opened = std::make_shared<Hive>(std::move(db), read_only);
  s = opened->Run(!read_only, [&](Db& tx) {
    bool created = false;
    Status init = store::InitSchema(tx, &created);
    if (init == err::kSuccess && created) init = Seed(hive, tx);
    return init;
  });
  if (s != err::kSuccess) return s;
  *out = std::move(opened);
  return err::kSuccess;
}

}  // namespace

std::filesystem::path HiveFile(HiveId hive) {
  switch (hive) {
    case HiveId::kLocalMachine:
      return root::Dir() / "registry" / "HKLM.db";
    case HiveId::kUsers:
      return root::Dir() / "registry" / "HKU.db";
    case HiveId::kClassesRoot:
      return root::Dir() / "registry" / "HKCR.db";
    case HiveId::kCurrentUser:
      break;
  }
  return root::UserConfigDir() / "HKCU.db";
}

Status Hive::Run(bool write, const std::function<Status(Db&)>& body) {
  std::lock_guard hold(lock_);
  if (write && read_only_) return err::kAccessDenied;
  Transaction tx(*db_, write);
  Status s = tx.Begin();
  if (s == err::kSuccess) s = body(*db_);
  if (s == err::kSuccess) s = tx.Commit();
  return s;
}

Status AcquireHive(HiveId hive, const std::filesystem::path& file, std::shared_ptr<Hive>* out) {
  OpenHives& hives = Hives();
  std::lock_guard hold(hives.lock);
  if (hives.pid != getpid()) {
    // A forked child: the inherited connections are the parent's.
    hives.by_file.clear();
    hives.pid = getpid();
  }
  auto it = hives.by_file.find(file.string());
  if (it != hives.by_file.end()) {
    *out = it->second;
    return err::kSuccess;
  }
  std::shared_ptr<Hive> opened;
  Status s = OpenHive(hive, file, &opened);
  if (s != err::kSuccess) return s;
  hives.by_file.emplace(file.string(), opened);
  *out = std::move(opened);
  return err::kSuccess;
}

void ReleaseHives() {
  OpenHives& hives = Hives();
  std::lock_guard hold(hives.lock);
  hives.by_file.clear();
}

}  // namespace kestrel::reg
