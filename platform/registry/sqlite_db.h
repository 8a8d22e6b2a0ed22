// A thin owner of one SQLite connection: cached prepared statements, typed
// binding and column access, and the mapping of SQLite results to Win32 errors.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/win32_errors.h"

namespace kestrel::reg {

using err::Status;

// Win32 error for an SQLite result code (SQLITE_OK, SQLITE_ROW, SQLITE_DONE -> kSuccess).
Status StatusFromSqlite(int rc);

// A prepared statement borrowed from the cache; reset and unbound when it goes.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt, int prepare_rc) : stmt_(stmt), prepare_rc_(prepare_rc) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t v);
  Statement& BindText(int index, std::string_view v);
  Statement& BindBlob(int index, std::string_view v);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  // Step for a statement that SQLite fails with SQLITE_BUSY at once instead of
  // calling the busy handler (one that would have to turn a read lock into a
  // write lock, which could deadlock): tries again, backing off as the handler
  // does, until the busy timeout. Only for statements outside a transaction.
  int StepUntilNotBusy();
  // Steps to the end; kSuccess or the mapped error.
  Status Run();

  std::int64_t Int(int col) const;
  std::string_view Text(int col) const;
  std::string_view Blob(int col) const;

 private:
  sqlite3_stmt* stmt_;
  int prepare_rc_;
};

// Where a connection's last enumeration stood, so that the next index can
// continue from there instead of counting again from the first row.
struct EnumPosition {
  bool subkeys = false;
  std::int64_t key = 0;
  std::uint32_t index = 0;
  std::string name;       // subkeys: the name at index
  std::int64_t seq = 0;   // values: the creation number at index
  std::int64_t data_version = -1;  // valid only while nothing has changed since
  std::int64_t changes = -1;
};

class Db {
 public:
  // flags as for sqlite3_open_v2. A busy timeout is always set.
  static Status Open(const std::filesystem::path& file, int flags, std::unique_ptr<Db>* out);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs statements without results.
  Status Exec(const char* sql);
  // sql must be a literal: the cache keys on its text.
  Statement Prepare(const char* sql);
  bool ReadOnly() const;
  sqlite3* raw() const { return db_; }

  EnumPosition last_enum;

 private:
  explicit Db(sqlite3* db);

  sqlite3* db_;
  int owner_pid_;  // a forked child never touches its parent's connection
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

// BEGIN (or BEGIN IMMEDIATE for writes) ... COMMIT; rolls back unless committed.
class Transaction {
 public:
  Transaction(Db& db, bool write) : db_(db), write_(write) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Status Begin();
  Status Commit();

 private:
  Db& db_;
  bool write_;
  bool open_ = false;
};

}  // namespace kestrel::reg
