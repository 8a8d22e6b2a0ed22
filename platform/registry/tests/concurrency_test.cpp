// Many processes on the same hives at once: writers of distinct values and of
// one shared value, readers of the shared value. Nothing may be lost, no read
// may see a torn value, and every hive file must stay sound. And a new hive
// whose write lock another connection holds waits for it instead of failing.
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/root.h"
#include "registry/tests/registry_fixture.h"

namespace kestrel::reg::test {
namespace {

constexpr int kWriters = 8;
constexpr int kReaders = 3;
constexpr std::uint32_t kRounds = 500;
constexpr std::size_t kBlobWords = 16;  // 64 bytes

// Exit codes of the children.
constexpr int kChildOk = 0;
constexpr int kChildFailedCall = 1;
constexpr int kChildSawTornValue = 2;
constexpr int kChildSawNothing = 3;

std::uint32_t Mark(int writer, std::uint32_t round) { return static_cast<std::uint32_t>(writer) << 16 | round; }

Key HiveOfWriter(int writer) { return writer % 2 ? CurrentUser() : LocalMachine(); }

std::string DistinctKey(int writer) { return "Stress\\Writer" + std::to_string(writer); }

std::string ValueName(std::uint32_t round) { return std::string("v").append(std::to_string(round)); }

int RunWriter(int writer) {
  Key own = nullptr;
  Key shared = nullptr;
  if (CreateKey(HiveOfWriter(writer), DistinctKey(writer), "", kAllAccess, &own) != err::kSuccess ||
      OpenKey(LocalMachine(), "Stress", kSetValue, &shared) != err::kSuccess) {
    return kChildFailedCall;
  }
  for (std::uint32_t round = 0; round < kRounds; ++round) {
    const std::uint32_t mark = Mark(writer, round);
    std::array<std::uint32_t, kBlobWords> blob;
    blob.fill(mark);
    if (SetValue(own, ValueName(round).c_str(), kDword, &mark, sizeof mark) != err::kSuccess ||
        SetValue(shared, "shared", kBinary, blob.data(), sizeof blob) != err::kSuccess) {
      return kChildFailedCall;
    }
  }
  return kChildOk;
}

// A sound shared value: 64 bytes, every word the same mark of a real write.
bool IsWhole(const std::array<std::uint32_t, kBlobWords>& blob, std::uint32_t size) {
  if (size != sizeof blob) return false;
  for (std::uint32_t word : blob) {
    if (word != blob[0]) return false;
  }
  return (blob[0] >> 16) < kWriters && (blob[0] & 0xffff) < kRounds;
}

int RunReader(int stop_fd) {
  Key shared = nullptr;
  if (OpenKey(LocalMachine(), "Stress", kQueryValue, &shared) != err::kSuccess) return kChildFailedCall;
  bool saw_value = false;
  bool last_round = false;
  while (!last_round) {
    pollfd stop{stop_fd, POLLIN, 0};
    last_round = ::poll(&stop, 1, 0) == 1;  // the writers are done: one more read, then stop
    std::array<std::uint32_t, kBlobWords> blob{};
    std::uint32_t size = sizeof blob;
    std::uint32_t type = kNone;
    Status s = QueryValue(shared, "shared", &type, blob.data(), &size);
    if (s == err::kFileNotFound) continue;
    if (s != err::kSuccess) return kChildFailedCall;
    if (type != kBinary || !IsWhole(blob, size)) return kChildSawTornValue;
    saw_value = true;
  }
  return saw_value ? kChildOk : kChildSawNothing;
}

template <typename F>
pid_t Spawn(F&& run) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(run());
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string IntegrityOf(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

// SQLite logs every statement that fails. A test waits there until the switch
// to WAL mode has been refused for a lock held elsewhere.
struct BusyLog {
  std::mutex lock;
  std::condition_variable changed;
  bool switch_refused = false;
};

BusyLog& Log() {
  static BusyLog* log = new BusyLog;
  return *log;
}

void OnSqliteLog(void*, int rc, const char* message) {
  if ((rc & 0xff) != SQLITE_BUSY || !std::strstr(message, "journal_mode")) return;
  BusyLog& log = Log();
  std::lock_guard hold(log.lock);
  log.switch_refused = true;
  log.changed.notify_all();
}

// SQLite takes a log only before its first connection opens.
const bool kLogInstalled = sqlite3_config(SQLITE_CONFIG_LOG, OnSqliteLog, nullptr) == SQLITE_OK;

using ConcurrencyTest = RegistryTest;

TEST_F(ConcurrencyTest, NewHiveWaitsForAWriteLockHeldElsewhere) {
  ASSERT_TRUE(kLogInstalled);
  BusyLog& log = Log();
  log.switch_refused = false;
  // Another connection holds the write lock of the new, still empty hive, as
  // one that is switching it to WAL mode would.
  const std::filesystem::path file = root::UserConfigDir() / "HKCU.db";
  std::filesystem::create_directories(file.parent_path());
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &holder, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  Status created = err::kRegistryIoFailed;
  bool done = false;
  std::thread opener([&] {
    Key key = nullptr;
    Status s = CreateKey(CurrentUser(), "Held", "", kAllAccess, &key);
    if (s == err::kSuccess) CloseKey(key);
    std::lock_guard hold(log.lock);
    created = s;
    done = true;
    log.changed.notify_all();
  });
  bool refused = false;
  {
    std::unique_lock hold(log.lock);
    log.changed.wait(hold, [&] { return log.switch_refused || done; });
    refused = log.switch_refused;
  }
  EXPECT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  opener.join();
  sqlite3_close(holder);

  EXPECT_TRUE(refused) << "the switch never met the held lock";
  EXPECT_EQ(created, err::kSuccess);
  EXPECT_NE(Open(CurrentUser(), "Held", kRead), nullptr);
  EXPECT_EQ(IntegrityOf(file), "ok");
}

TEST_F(ConcurrencyTest, ManyProcessesWriteAndReadTheSameHives) {
  Make(LocalMachine(), "Stress");
  CloseAllHives();  // no connection of this process crosses the fork

  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  std::vector<pid_t> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.push_back(Spawn([&] {
      ::close(stop[1]);
      return RunReader(stop[0]);
    }));
  }
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) writers.push_back(Spawn([w] { return RunWriter(w); }));
  for (pid_t pid : writers) EXPECT_EQ(ExitCode(pid), kChildOk) << "writer " << pid;
  ::close(stop[1]);
  ::close(stop[0]);
  for (pid_t pid : readers) EXPECT_EQ(ExitCode(pid), kChildOk) << "reader " << pid;

  for (int w = 0; w < kWriters; ++w) {
    OwnedKey own = Open(HiveOfWriter(w), DistinctKey(w), kRead);
    ASSERT_NE(own, nullptr);
    std::uint32_t missing_or_wrong = 0;
    for (std::uint32_t round = 0; round < kRounds; ++round) {
      ReadResult r = Get(own.get(), ValueName(round).c_str());
      std::uint32_t mark = 0;
      if (r.status == err::kSuccess && r.data.size() == sizeof mark) std::memcpy(&mark, r.data.data(), sizeof mark);
      if (r.status != err::kSuccess || r.type != kDword || mark != Mark(w, round)) ++missing_or_wrong;
    }
    EXPECT_EQ(missing_or_wrong, 0u) << "writer " << w;
  }
  // The last write of all was some writer's last round.
  OwnedKey stress = Open(LocalMachine(), "Stress", kRead);
  std::array<std::uint32_t, kBlobWords> blob{};
  std::uint32_t size = sizeof blob;
  ASSERT_EQ(QueryValue(stress.get(), "shared", nullptr, blob.data(), &size), err::kSuccess);
  EXPECT_TRUE(IsWhole(blob, size));
  EXPECT_EQ(blob[0] & 0xffff, kRounds - 1);

  std::vector<std::filesystem::path> hives{root::UserConfigDir() / "HKCU.db"};
  for (const auto& entry : std::filesystem::directory_iterator(root_.path() / "registry")) {
    if (entry.path().extension() == ".db") hives.push_back(entry.path());
  }
  EXPECT_GE(hives.size(), 2u);
  for (const std::filesystem::path& file : hives) EXPECT_EQ(IntegrityOf(file), "ok") << file;
}

}  // namespace
}  // namespace kestrel::reg::test
