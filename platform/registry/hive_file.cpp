// SaveKey and RestoreKey. A saved key is an SQLite file with the hive layout
// (see key_store.h) whose root row stands for the saved key; it is written
// beside its final name and renamed over it, so a reader never sees half a file.
#include "registry/registry.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/errno_status.h"
#include "registry/file_io.h"
#include "registry/key_object.h"
#include "registry/key_store.h"

namespace kestrel::reg {
namespace {

Status WriteSaveFile(const std::string& file, const store::Tree& tree) {
  std::unique_ptr<Db> db;
  Status s = Db::Open(file, SQLITE_OPEN_READWRITE, &db);
  if (s != err::kSuccess) return s;
  Transaction tx(*db, true);
  s = tx.Begin();
  bool created = false;
  if (s == err::kSuccess) s = store::InitSchema(*db, &created);
  if (s == err::kSuccess) s = store::WriteTree(*db, store::kRootId, tree);
  if (s == err::kSuccess) s = tx.Commit();
  return s;
}

// A file written by someone else may hold anything its schema allows.
bool TreeIsSound(const store::Tree& tree) {
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const store::TreeNode& node = tree[i];
    if (i > 0 && (node.name.empty() || node.name.size() > kMaxKeyName ||
                  node.name.find('\\') != std::string::npos)) {
      return false;
    }
    for (const store::Value& v : node.values) {
      if (v.name.size() > kMaxValueName || v.data.size() > kMaxValueData) return false;
    }
  }
  return true;
}

Status ReadSaveFile(const std::string& file, store::Tree* tree) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return err::FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return err::kNotRegistryFile;
  std::unique_ptr<Db> db;
  Status s = Db::Open(file, SQLITE_OPEN_READONLY, &db);
  if (s != err::kSuccess) return s;
  Transaction tx(*db, false);
  s = tx.Begin();
  bool fresh = false;
  if (s == err::kSuccess) s = store::CheckSchema(*db, &fresh);
  if (s == err::kSuccess && fresh) s = err::kNotRegistryFile;
  if (s == err::kSuccess) s = store::ReadTree(*db, store::kRootId, tree);
  if (s == err::kSuccess && !TreeIsSound(*tree)) s = err::kRegistryCorrupt;
  return s;
}

}  // namespace

Status SaveKey(Key key, const std::string& file) {
  store::Tree tree;
  Status s = WithKey(key, kQueryValue | kEnumerateSubKeys, false,
                     [&](const KeyRow& row) { return store::ReadTree(row.db, row.key.id, &tree); });
  if (s != err::kSuccess) return s;
  // A saved key may hold a person's secrets: owner only.
  return ReplaceFile(file, 0600, [&](int, const std::string& temp) { return WriteSaveFile(temp, tree); });
}

Status RestoreKey(Key key, const std::string& file) {
  store::Tree tree;
  Status s = ReadSaveFile(file, &tree);
  if (s != err::kSuccess) return s;
  return WithKey(key, kSetValue | kCreateSubKey, true, [&](const KeyRow& row) {
    Status cleared = store::ClearKey(row.db, row.key.id);
    return cleared == err::kSuccess ? store::WriteTree(row.db, row.key.id, tree) : cleared;
  });
}

}  // namespace kestrel::reg
