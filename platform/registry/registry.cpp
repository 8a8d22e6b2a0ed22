/*
 * Implements the handle-based registry calls on top of the row functions in store. Most calls go
 * through WithKey, which copies the handle's fields, checks rights, acquires the hive and runs the
 * caller's lambda inside one transaction. OpenKey and CreateKey fill a KeyObject in that lambda
 * and publish it in the locked set of live handles once the transaction has succeeded; CloseKey
 * takes it out again. Key data is not cached in handles, so it is read afresh from the hive.
 */
#include "registry/registry.h"

#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "registry/key_names.h"
#include "registry/key_object.h"
#include "registry/key_store.h"

namespace kestrel::reg {
namespace {

// Asking for either right makes OpenKey refuse a read-only hive: kWrite (0x20006) overlaps this
// 0x6 mask, kRead (0x20019) does not.
constexpr std::uint32_t kWriteRights = kSetValue | kCreateSubKey;

// Function-local tables, never destroyed: callers may reach the registry from
// their own static initialisers, before this file's globals would exist, and
// from exit handlers and static destructors, after they would be gone.
KeyObject* Predefined() {
  // Row order is fixed by the accessors below, which index it, and the row count by
  // kPredefinedCount. The file field stays empty here; Snapshot fills it in the copy.
  static KeyObject* table = new KeyObject[]{
      {HiveId::kLocalMachine, {}, store::kRootId, kAllAccess, "HKEY_LOCAL_MACHINE"},
      {HiveId::kCurrentUser, {}, store::kRootId, kAllAccess, "HKEY_CURRENT_USER"},
      {HiveId::kUsers, {}, store::kRootId, kAllAccess, "HKEY_USERS"},
      {HiveId::kClassesRoot, {}, store::kRootId, kAllAccess, "HKEY_CLASSES_ROOT"},
  };
  return table;
}
constexpr std::size_t kPredefinedCount = 4;

struct LiveHandles {
  std::mutex lock;
  std::unordered_set<Key> keys;
};

LiveHandles& Live() {
  static LiveHandles* live = new LiveHandles;
  return *live;
}

bool IsPredefined(Key key) { return key >= Predefined() && key < Predefined() + kPredefinedCount; }

// A copy of the handle, taken under the lock so that a CloseKey on another
// thread cannot pull it away mid-operation.
bool Snapshot(Key key, KeyObject* copy) {
  if (IsPredefined(key)) {
    *copy = *key;
    // A root's file is looked up on each use. Keys opened below the root take over this path and
    // keep it.
    copy->file = HiveFile(key->hive);
    return true;
  }
  LiveHandles& live = Live();
  std::lock_guard hold(live.lock);
  // Membership is tested before the dereference, so a handle already closed is reported as
  // unknown, not read.
  if (!live.keys.contains(key)) return false;
  *copy = *key;
  return true;
}

Key Publish(KeyObject made) {
  Key key = new KeyObject(std::move(made));
  LiveHandles& live = Live();
  std::lock_guard hold(live.lock);
  live.keys.insert(key);
  return key;
}

std::string JoinPath(std::string path, const std::vector<std::string>& names) {
  for (const std::string& name : names) path.append("\\").append(name);
  return path;
}

std::string_view NameOf(const char* name) { return name ? std::string_view(name) : std::string_view(); }

// Copies name and its zero into buf, EnumKey style: *size is the buffer's
// size on entry and the name's length on return.
Status CopyName(const std::string& name, char* buf, std::uint32_t* size) {
  // Saved first because *size is overwritten next. A five-byte name needs room 6; with room 5 the
  // result is kMoreData and *size is 5, the length without the zero.
  const std::uint32_t room = *size;
  *size = static_cast<std::uint32_t>(name.size());
  if (!buf || room < name.size() + 1) return err::kMoreData;
  std::memcpy(buf, name.data(), name.size());
  buf[name.size()] = '\0';
  return err::kSuccess;
}

// Copies data into buf, QueryValue style; buf null asks for the size only.
Status CopyData(const std::string& data, void* buf, std::uint32_t* size) {
  if (!size) return buf ? err::kInvalidParameter : err::kSuccess;
  const std::uint32_t room = *size;
  *size = static_cast<std::uint32_t>(data.size());
  if (!buf) return err::kSuccess;
  if (room < data.size()) return err::kMoreData;
  if (!data.empty()) std::memcpy(buf, data.data(), data.size());
  return err::kSuccess;
}

// Finds and removes the key inside one write transaction, so the id from Walk cannot go stale in
// between.
Status DeleteWith(Key parent, std::string_view sub, Status (*remove)(Db&, std::int64_t)) {
  std::vector<std::string_view> parts;
  Status s = SplitKeyPath(sub, &parts);
  if (s != err::kSuccess) return s;
  return WithKey(parent, 0, true, [&](const KeyRow& row) {
    std::int64_t id = 0;
    Status found = store::Walk(row.db, row.key.id, parts, &id);
    return found == err::kSuccess ? remove(row.db, id) : found;
  });
}

}  // namespace

bool PredefinedHive(Key key, HiveId* hive) {
  if (!IsPredefined(key)) return false;
  *hive = key->hive;
  return true;
}

// The common gate: a null or unknown handle, missing rights and an unavailable hive are reported
// before body runs. All bits of need must be present, so need 0x9 against access 0x1 is refused.
Status WithKey(Key key, std::uint32_t need, bool write, const std::function<Status(const KeyRow&)>& body) {
  KeyObject copy;
  if (!key || !Snapshot(key, &copy)) return err::kInvalidHandle;
  if ((copy.access & need) != need) return err::kAccessDenied;
  std::shared_ptr<Hive> hive;
  Status s = AcquireHive(copy.hive, copy.file, &hive);
  if (s != err::kSuccess) return s;
  return hive->Run(write, [&](Db& db) {
    // Checked in the same transaction as body, because another process may have deleted the key
    // since the handle was opened.
    Status exists = store::KeyExists(db, copy.id);
    return exists == err::kSuccess ? body(KeyRow{db, copy, hive->read_only()}) : exists;
  });
}

Key LocalMachine() { return &Predefined()[0]; }
Key CurrentUser() { return &Predefined()[1]; }
Key Users() { return &Predefined()[2]; }
Key ClassesRoot() { return &Predefined()[3]; }

Status OpenKey(Key parent, std::string_view sub, std::uint32_t access, Key* out) {
  if (!out) return err::kInvalidParameter;
  *out = nullptr;
  std::vector<std::string_view> parts;
  Status s = SplitKeyPath(sub, &parts);
  if (s != err::kSuccess) return s;
  KeyObject made;
  s = WithKey(parent, 0, false, [&](const KeyRow& row) {
    std::int64_t id = 0;
    std::vector<std::string> names;
    Status found = store::Walk(row.db, row.key.id, parts, &id, &names);
    if (found != err::kSuccess) return found;
    // Tested after Walk, so a key missing from a read-only hive gives kFileNotFound, the one
    // status on which CreateKey goes on.
    if (row.read_only && (access & kWriteRights)) return err::kAccessDenied;
    made = {row.key.hive, row.key.file, id, access, JoinPath(row.key.path, names)};
    return err::kSuccess;
  });
  if (s == err::kSuccess) *out = Publish(std::move(made));
  return s;
}

// Tries a plain open first, so a key that exists needs no write transaction. The second walk may
// still find the key, made by another process meanwhile; *created is then false.
Status CreateKey(Key parent, std::string_view sub, std::string_view key_class, std::uint32_t access, Key* out,
                 bool* created) {
  if (created) *created = false;
  Status s = OpenKey(parent, sub, access, out);
  if (s != err::kFileNotFound) return s;
  std::vector<std::string_view> parts;
  SplitKeyPath(sub, &parts);  // already accepted by OpenKey
  KeyObject made;
  bool last_created = false;
  s = WithKey(parent, 0, true, [&](const KeyRow& row) {
    std::int64_t id = 0;
    std::vector<std::string> names;
    bool any = false;
    Status made_path =
        store::CreatePath(row.db, row.key.id, parts, key_class, &id, &names, &any, &last_created);
    if (made_path != err::kSuccess) return made_path;
    // Whether anything had to be made is known after CreatePath, not before, so the right is
    // tested here; the error status rolls the new rows back.
    if (any && !(row.key.access & kCreateSubKey)) return err::kAccessDenied;
    made = {row.key.hive, row.key.file, id, access, JoinPath(row.key.path, names)};
    return err::kSuccess;
  });
  if (s != err::kSuccess) return s;
  if (created) *created = last_created;
  *out = Publish(std::move(made));
  return err::kSuccess;
}

Status CloseKey(Key key) {
  if (IsPredefined(key)) return err::kSuccess;
  {
    LiveHandles& live = Live();
    std::lock_guard hold(live.lock);
    // Erasing under the lock picks one winner when two threads close the same handle; the other
    // gets kInvalidHandle and does not reach the delete.
    if (!live.keys.erase(key)) return err::kInvalidHandle;
  }
  // Needs no lock: Snapshot copies while holding it, so no copy is still running once the erase is
  // done.
  delete key;
  return err::kSuccess;
}

Status QueryValue(Key key, const char* name, std::uint32_t* type, void* data, std::uint32_t* size) {
  if (data && !size) return err::kInvalidParameter;
  Status s = CheckValueName(name);
  if (s != err::kSuccess) return s;
  std::uint32_t found_type = kNone;
  std::string found;
  s = WithKey(key, kQueryValue, false,
              [&](const KeyRow& row) { return store::GetValue(row.db, row.key.id, NameOf(name), &found_type, &found); });
  if (s != err::kSuccess) return s;
  if (type) *type = found_type;
  return CopyData(found, data, size);
}

Status SetValue(Key key, const char* name, std::uint32_t type, const void* data, std::uint32_t size) {
  if ((!data && size) || size > kMaxValueData) return err::kInvalidParameter;
  Status s = CheckValueName(name);
  if (s != err::kSuccess) return s;
  // Null data gets here with size 0 and stores an empty value.
  const std::string_view bytes(static_cast<const char*>(data), data ? size : 0);
  return WithKey(key, kSetValue, true,
                 [&](const KeyRow& row) { return store::PutValue(row.db, row.key.id, NameOf(name), type, bytes); });
}

Status DeleteValue(Key key, const char* name) {
  Status s = CheckValueName(name);
  if (s != err::kSuccess) return s;
  return WithKey(key, kSetValue, true,
                 [&](const KeyRow& row) { return store::RemoveValue(row.db, row.key.id, NameOf(name)); });
}

Status DeleteKey(Key parent, std::string_view sub) { return DeleteWith(parent, sub, store::RemoveKey); }

Status DeleteTree(Key parent, std::string_view sub) { return DeleteWith(parent, sub, store::RemoveTree); }

// Every call is a transaction of its own, so index counts the subkeys present at that moment:
// after deleting subkey 0, the former subkey 1 is at 0.
Status EnumKey(Key key, std::uint32_t index, char* name, std::uint32_t* size) {
  if (!size) return err::kInvalidParameter;
  std::string found;
  Status s = WithKey(key, kEnumerateSubKeys, false,
                     [&](const KeyRow& row) { return store::SubkeyAt(row.db, row.key.id, index, &found); });
  return s == err::kSuccess ? CopyName(found, name, size) : s;
}

Status EnumValue(Key key, std::uint32_t index, char* name, std::uint32_t* name_size, std::uint32_t* type,
                 void* data, std::uint32_t* data_size) {
  if (!name_size || (data && !data_size)) return err::kInvalidParameter;
  store::Value found;
  Status s = WithKey(key, kQueryValue, false,
                     [&](const KeyRow& row) { return store::ValueAt(row.db, row.key.id, index, &found); });
  if (s != err::kSuccess) return s;
  if (type) *type = found.type;
  // Both copies run before either status is looked at, so a name that does not fit still leaves
  // the needed data size in *data_size.
  Status named = CopyName(found.name, name, name_size);
  Status copied = CopyData(found.data, data, data_size);
  return named != err::kSuccess ? named : copied;
}

Status QueryInfoKey(Key key, KeyInfo* info) {
  if (!info) return err::kInvalidParameter;
  return WithKey(key, kQueryValue, false, [&](const KeyRow& row) { return store::Info(row.db, row.key.id, info); });
}

// Answers without the hive, so a key deleted since it was opened still gives its path. A null or
// closed handle gives an empty string.
std::string KeyPath(Key key) {
  KeyObject copy;
  return key && Snapshot(key, &copy) ? copy.path : std::string();
}

// Open handles stay usable: the next WithKey acquires the hive again from what the handle holds.
void CloseAllHives() { ReleaseHives(); }

}  // namespace kestrel::reg
