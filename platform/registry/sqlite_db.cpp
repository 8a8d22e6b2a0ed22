/*
 * Wraps one SQLite connection and maps its result codes to Status values. Db::Open makes the
 * connection, Db::Prepare hands out a Statement that borrows a handle from the connection's cache,
 * and the caller binds, steps and reads columns until the Statement's destructor resets the handle
 * for its next use. A failed prepare travels inside the Statement and surfaces at Step, so calls
 * chain without a check in between. Transaction sends BEGIN, COMMIT and ROLLBACK through the same
 * cache.
 */
#include "registry/sqlite_db.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace kestrel::reg {
namespace {

constexpr int kBusyTimeoutMs = 10'000;
constexpr int kMaxBusyRetryDelayMs = 50;

}  // namespace

Status StatusFromSqlite(int rc) {
  // Open turns on extended codes, whose low byte is the primary code: 1032
  // (SQLITE_READONLY_DBMOVED) & 0xff is 8, SQLITE_READONLY, and gives kAccessDenied.
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return err::kSuccess;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return err::kAccessDenied;
    case SQLITE_NOMEM:
      return err::kNotEnoughMemory;
    case SQLITE_CORRUPT:
      return err::kRegistryCorrupt;
    case SQLITE_NOTADB:
      return err::kNotRegistryFile;
    case SQLITE_TOOBIG:
      return err::kInvalidParameter;
    case SQLITE_CANTOPEN:
      return err::kFileNotFound;
    default:
      return err::kRegistryIoFailed;
  }
}

Statement::~Statement() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Statement& Statement::Bind(int index, std::int64_t v) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, v);
  return *this;
}

Statement& Statement::BindText(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may die before Step.
  if (stmt_) sqlite3_bind_text(stmt_, index, v.empty() ? "" : v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view v) {
  // A null pointer would bind NULL rather than an empty blob.
  if (stmt_) sqlite3_bind_blob(stmt_, index, v.empty() ? "" : v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}

int Statement::Step() { return stmt_ ? sqlite3_step(stmt_) : prepare_rc_; }

int Statement::StepUntilNotBusy() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  int delay_ms = 1;
  int rc;
  // Waits 1, 2, 4, 8, 16, 32 and then 50 ms between tries. A null stmt_ ends the loop at once,
  // since its prepare error would not change.
  while (((rc = Step()) & 0xff) == SQLITE_BUSY && stmt_ && std::chrono::steady_clock::now() < deadline) {
    sqlite3_reset(stmt_);
    sqlite3_sleep(delay_ms);
    delay_ms = std::min(delay_ms * 2, kMaxBusyRetryDelayMs);
  }
  return rc;
}

Status Statement::Run() {
  int rc;
  while ((rc = Step()) == SQLITE_ROW) {
  }
  return StatusFromSqlite(rc);
}

std::int64_t Statement::Int(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string_view Statement::Text(int col) const {
  // The view points into SQLite's memory and holds only until the next Step or the end of this
  // Statement.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string_view();
}

std::string_view Statement::Blob(int col) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string_view();
}

Db::Db(sqlite3* db) : db_(db), owner_pid_(getpid()) {}

Status Db::Open(const std::filesystem::path& file, int flags, std::unique_ptr<Db>* out) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle to release; closing null does nothing.
    sqlite3_close(raw);
    return StatusFromSqlite(rc);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  out->reset(new Db(raw));
  return err::kSuccess;
}

Db::~Db() {
  if (getpid() != owner_pid_) return;
  // Statements go first: sqlite3_close refuses with SQLITE_BUSY while one is unfinalized.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

Status Db::Exec(const char* sql) { return StatusFromSqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

Statement Db::Prepare(const char* sql) {
  // Equal text yields the same handle, so two live Statements of one sql would disturb each other.
  auto it = statements_.find(std::string_view(sql));
  if (it != statements_.end()) return Statement(it->second, SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return Statement(nullptr, rc);
  statements_.emplace(sql, stmt);
  return Statement(stmt, SQLITE_OK);
}

bool Db::ReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

// The statements are cached: every registry call runs one transaction.
Transaction::~Transaction() {
  if (open_) db_.Prepare("ROLLBACK").Run();
}

Status Transaction::Begin() {
  Status s = (write_ ? db_.Prepare("BEGIN IMMEDIATE") : db_.Prepare("BEGIN")).Run();
  open_ = s == err::kSuccess;
  return s;
}

Status Transaction::Commit() {
  Status s = db_.Prepare("COMMIT").Run();
  // After a failed COMMIT open_ stays true, and the destructor rolls back.
  if (s == err::kSuccess) open_ = false;
  return s;
}

}  // namespace kestrel::reg
