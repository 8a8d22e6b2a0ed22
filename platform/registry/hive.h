// The hive files and this process's one connection to each.
//
// HKLM, HKU and HKCR live in <root>/registry/ (mode 0644, so every account
// reads them), HKCU in root::UserConfigDir() (mode 0600). The file is chosen
// from the root in force when a key is opened. A connection runs in WAL mode
// with a busy timeout; its -wal and -shm files are kept after close so that an
// account that cannot write the hive can still read it. Such a connection is
// read-only and every write through it is kAccessDenied.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "registry/sqlite_db.h"

namespace kestrel::reg {

enum class HiveId { kLocalMachine, kCurrentUser, kUsers, kClassesRoot };

std::filesystem::path HiveFile(HiveId hive);

class Hive {
 public:
  Hive(std::unique_ptr<Db> db, bool read_only) : db_(std::move(db)), read_only_(read_only) {}

  // Runs body in one transaction (BEGIN IMMEDIATE when write), holding this
  // connection's lock; commits when body returns kSuccess, else rolls back.
  // A write on a read-only hive is kAccessDenied without touching the file.
  Status Run(bool write, const std::function<Status(Db&)>& body);

  bool read_only() const { return read_only_; }

 private:
  std::mutex lock_;
  std::unique_ptr<Db> db_;
  bool read_only_;
};

// The connection to file (which holds hive), opened, created and seeded on first use.
Status AcquireHive(HiveId hive, const std::filesystem::path& file, std::shared_ptr<Hive>* out);

// Forgets every connection; those still borrowed close when their users let go.
void ReleaseHives();

}  // namespace kestrel::reg
