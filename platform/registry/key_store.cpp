/*
 * Keeps a hive's keys and values in two SQLite tables and turns registry operations into
 * statements on the connection passed in. Keys form a tree through their parent's row id: Walk and
 * CreatePath go down it one name at a time, and the id they reach is what the value and
 * enumeration calls work on. No function here begins a transaction, so the caller holds one around
 * steps that must succeed or fail together. SubkeyAt and ValueAt share the connection's last_enum
 * to go on from the previous position instead of counting rows again.
 */
#include "registry/key_store.h"

#include <string>

namespace kestrel::reg::store {
namespace {

// AUTOINCREMENT never hands out a deleted key's id again, so an old handle cannot land on a newer
// key. NOCASE makes names that differ only in ASCII case collide in the UNIQUE and PRIMARY KEY
// rules. keys_by_order serves the upper(name) order of enumeration, and seq records the order in
// which values were added. The last statement adds the root, row 1, under a parent 0 that has no
// row.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " class TEXT NOT NULL DEFAULT '',"
    " UNIQUE(parent, name));"
    "CREATE INDEX IF NOT EXISTS keys_by_order ON keys(parent, upper(name), name);"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " seq INTEGER NOT NULL,"
    " PRIMARY KEY(key, name)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS vals_by_seq ON vals(key, seq);"
    "INSERT OR IGNORE INTO keys(id, parent, name) VALUES(1, 0, '');";

Status PragmaInt(Db& db, const char* sql, std::int64_t* v) {
  Statement st = db.Prepare(sql);
  int rc = st.Step();
  // A query that yields no row at all counts as a damaged file.
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? err::kRegistryCorrupt : StatusFromSqlite(rc);
  *v = st.Int(0);
  return err::kSuccess;
}

// The comparison ignores ASCII case, so asking for "software" may find "Software"; stored receives
// the hive's spelling. When nothing matches, *id is left as it was, and CreatePath relies on that.
Status FindChild(Db& db, std::int64_t parent, std::string_view name, std::int64_t* id, std::string* stored) {
  Statement st = db.Prepare("SELECT id, name FROM keys WHERE parent = ?1 AND name = ?2");
  st.Bind(1, parent).BindText(2, name);
  int rc = st.Step();
  if (rc == SQLITE_DONE) return err::kFileNotFound;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  *id = st.Int(0);
  if (stored) *stored = st.Text(1);
  return err::kSuccess;
}

Status InsertKey(Db& db, std::int64_t parent, std::string_view name, std::string_view key_class,
                 std::int64_t* id) {
  Statement st = db.Prepare("INSERT INTO keys(parent, name, class) VALUES(?1, ?2, ?3)");
  st.Bind(1, parent).BindText(2, name).BindText(3, key_class);
  Status s = st.Run();
  // The row id belongs to this connection's latest insert, so it is read before any other
  // statement can run. parent was passed by value, so id may point at the caller's own parent
  // variable.
  if (s == err::kSuccess) *id = sqlite3_last_insert_rowid(db.raw());
  return s;
}

Status HasSubkeys(Db& db, std::int64_t id, bool* has) {
  Statement st = db.Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
  st.Bind(1, id);
  int rc = st.Step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return StatusFromSqlite(rc);
  *has = rc == SQLITE_ROW;
  return err::kSuccess;
}

// Deletes the subtree below id (and id itself when with_self) in two passes
// over the same recursive set.
Status RemoveBelow(Db& db, std::int64_t id, bool with_self) {
  // Values go first, while the key rows still link the subtree together. This set starts at id
  // itself, so the key's own values go even without with_self: for key 5 with child 8 and
  // grandchild 9, the values of 5, 8 and 9 are deleted, then keys 8 and 9, and key 5 only when
  // with_self.
  Statement vals = db.Prepare(
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
      " DELETE FROM vals WHERE key IN sub");
  Status s = vals.Bind(1, id).Run();
  if (s != err::kSuccess) return s;
  Statement keys = db.Prepare(
      "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ?1"
      " UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
      " DELETE FROM keys WHERE id IN sub OR (?2 AND id = ?1)");
  return keys.Bind(1, id).Bind(2, with_self ? 1 : 0).Run();
}

Status ReadValues(Db& db, std::int64_t key, std::vector<Value>* values) {
  // Ordering by seq lets WriteTree add the values again in the same order, though numbered afresh
  // from 1 in an empty key.
  Statement st = db.Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq");
  st.Bind(1, key);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    values->push_back({std::string(st.Text(0)), static_cast<std::uint32_t>(st.Int(1)), std::string(st.Blob(2))});
  }
  return StatusFromSqlite(rc);
}

// Changes when any connection commits (data_version counts the others,
// total_changes this one), so a remembered position is only used on the very
// same rows.
Status DataVersion(Db& db, std::int64_t* version) { return PragmaInt(db, "PRAGMA data_version", version); }

// True when index lies step places after the remembered one (0 for the same place, 1 for the next)
// and no row has changed since. The sum is made in 64 bits: after index 4294967295, a step of 1
// must not wrap round and match index 0.
bool Continues(Db& db, const EnumPosition& last, std::int64_t version, bool subkeys, std::int64_t key,
               std::uint32_t index, std::uint32_t step) {
  return last.subkeys == subkeys && last.key == key && last.data_version == version &&
         last.changes == sqlite3_total_changes64(db.raw()) && std::uint64_t{last.index} + step == index;
}

// Subkeys are found again by name and values by seq, so each caller leaves the other field empty
// or 0.
void Remember(Db& db, std::int64_t version, bool subkeys, std::int64_t key, std::uint32_t index, std::string name,
              std::int64_t seq) {
  db.last_enum = {subkeys, key, index, std::move(name), seq, version, sqlite3_total_changes64(db.raw())};
}

}  // namespace

// A fresh database has neither stamps nor tables. One that has tables but lacks this layout's two
// stamps belongs to something else and is refused. *fresh is not set when a query fails.
Status CheckSchema(Db& db, bool* fresh) {
  std::int64_t version = 0;
  std::int64_t app_id = 0;
  std::int64_t tables = 0;
  Status s = PragmaInt(db, "PRAGMA user_version", &version);
  if (s == err::kSuccess) s = PragmaInt(db, "PRAGMA application_id", &app_id);
  if (s == err::kSuccess) s = PragmaInt(db, "SELECT count(*) FROM sqlite_schema", &tables);
  if (s != err::kSuccess) return s;
  *fresh = version == 0 && app_id == 0 && tables == 0;
  return *fresh || (version == kSchemaVersion && app_id == kAppId) ? err::kSuccess : err::kNotRegistryFile;
}

Status InitSchema(Db& db, bool* created) {
  *created = false;
  Status s = CheckSchema(db, created);
  if (s != err::kSuccess || !*created) return s;
  // The stamps follow the tables in one batch. Both live in the database header and obey the
  // transaction, so a caller's rollback takes them back along with the tables.
  const std::string stamp = std::string(kSchema) + "PRAGMA application_id = " + std::to_string(kAppId) +
                            "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
  s = db.Exec(stamp.c_str());
  *created = s == err::kSuccess;
  return s;
}

Status KeyExists(Db& db, std::int64_t id) {
  Statement st = db.Prepare("SELECT 1 FROM keys WHERE id = ?1");
  st.Bind(1, id);
  int rc = st.Step();
  if (rc == SQLITE_ROW) return err::kSuccess;
  // An id without a row means that the key was removed after its id was obtained.
  return rc == SQLITE_DONE ? err::kKeyDeleted : StatusFromSqlite(rc);
}

// With no parts the result is from itself, whose existence is not checked. On failure *id is
// unchanged, but stored_names keeps the names already passed.
Status Walk(Db& db, std::int64_t from, const std::vector<std::string_view>& parts, std::int64_t* id,
            std::vector<std::string>* stored_names) {
  std::int64_t at = from;
  std::string stored;
  for (std::string_view part : parts) {
    Status s = FindChild(db, at, part, &at, stored_names ? &stored : nullptr);
    if (s != err::kSuccess) return s;
    if (stored_names) stored_names->push_back(stored);
  }
  *id = at;
  return err::kSuccess;
}

// Creates what is missing along the path and gives key_class to each key it creates; keys already
// there keep their class. The flags and *id count only on success. A failure part way leaves the
// earlier keys inserted until the caller rolls back.
Status CreatePath(Db& db, std::int64_t from, const std::vector<std::string_view>& parts,
                  std::string_view key_class, std::int64_t* id, std::vector<std::string>* stored_names,
                  bool* created_any, bool* last_created) {
  std::int64_t at = from;
  std::string stored;
  *created_any = false;
  *last_created = false;
  for (std::string_view part : parts) {
    Status s = FindChild(db, at, part, &at, &stored);
    if (s == err::kFileNotFound) {
      // at still holds the parent here, because a failed lookup does not touch it.
      s = InsertKey(db, at, part, key_class, &at);
      stored = part;
      *created_any = true;
      *last_created = true;
    } else {
      *last_created = false;
    }
    if (s != err::kSuccess) return s;
    if (stored_names) stored_names->push_back(stored);
  }
  *id = at;
  return err::kSuccess;
}

Status GetValue(Db& db, std::int64_t key, std::string_view name, std::uint32_t* type, std::string* data) {
  Statement st = db.Prepare("SELECT type, data FROM vals WHERE key = ?1 AND name = ?2");
  st.Bind(1, key).BindText(2, name);
  int rc = st.Step();
  if (rc == SQLITE_DONE) return err::kFileNotFound;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  *type = static_cast<std::uint32_t>(st.Int(0));
  data->assign(st.Blob(1));
  return err::kSuccess;
}

Status PutValue(Db& db, std::int64_t key, std::string_view name, std::uint32_t type, std::string_view data) {
  // A new value gets one more than the key's highest seq, or 1 when it is the first. Overwriting
  // changes only type and data: with seqs 1, 2 and 3, writing the second again leaves it second
  // and in its old spelling, while a new name gets 4.
  Statement st = db.Prepare(
      "INSERT INTO vals(key, name, type, data, seq)"
      " VALUES(?1, ?2, ?3, ?4, (SELECT coalesce(max(seq), 0) + 1 FROM vals WHERE key = ?1))"
      " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
  return st.Bind(1, key).BindText(2, name).Bind(3, type).BindBlob(4, data).Run();
}

Status RemoveValue(Db& db, std::int64_t key, std::string_view name) {
  Statement st = db.Prepare("DELETE FROM vals WHERE key = ?1 AND name = ?2");
  Status s = st.Bind(1, key).BindText(2, name).Run();
  if (s != err::kSuccess) return s;
  // Deleting no row is a success to SQLite, so the change count tells a missing name apart.
  return sqlite3_changes(db.raw()) == 0 ? err::kFileNotFound : err::kSuccess;
}

Status SubkeyAt(Db& db, std::int64_t key, std::uint32_t index, std::string* name) {
  EnumPosition& last = db.last_enum;
  std::int64_t version = 0;
  Status s = DataVersion(db, &version);
  if (s != err::kSuccess) return s;
  // Asking for the same index again is answered from the remembered name.
  const bool here = Continues(db, last, version, true, key, index, 0);
  if (here) {
    *name = last.name;
    return err::kSuccess;
  }
  // The next index seeks past the remembered name, which an index can do directly, whereas OFFSET
  // steps over all the earlier rows each time. Names are unique regardless of ASCII case, so the
  // strict comparison skips no sibling.
  const bool next = Continues(db, last, version, true, key, index, 1);
  Statement st = next ? db.Prepare("SELECT name FROM keys WHERE parent = ?1 AND upper(name) > upper(?2)"
                                   " ORDER BY upper(name) LIMIT 1")
                      : db.Prepare("SELECT name FROM keys WHERE parent = ?1 ORDER BY upper(name) LIMIT 1 OFFSET ?2");
  st.Bind(1, key);
  if (next) {
    st.BindText(2, last.name);
  } else {
    st.Bind(2, index);
  }
  int rc = st.Step();
  if (rc == SQLITE_DONE) return err::kNoMoreItems;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  name->assign(st.Text(0));
  Remember(db, version, true, key, index, *name, 0);
  return err::kSuccess;
}

Status ValueAt(Db& db, std::int64_t key, std::uint32_t index, Value* value) {
  EnumPosition& last = db.last_enum;
  std::int64_t version = 0;
  Status s = DataVersion(db, &version);
  if (s != err::kSuccess) return s;
  const bool next = Continues(db, last, version, false, key, index, 1);
  const bool here = Continues(db, last, version, false, key, index, 0);
  // Unlike a subkey's name, a value's data is not remembered, so the same index is read again by
  // its seq. Seqs may have gaps: once 2 is deleted from 1, 2, 3, index 1 after index 0 looks for
  // seq above 1 and finds 3.
  Statement st = next   ? db.Prepare("SELECT name, type, data, seq FROM vals WHERE key = ?1 AND seq > ?2"
                                     " ORDER BY seq LIMIT 1")
                 : here ? db.Prepare("SELECT name, type, data, seq FROM vals WHERE key = ?1 AND seq = ?2")
                        : db.Prepare("SELECT name, type, data, seq FROM vals WHERE key = ?1"
                                     " ORDER BY seq LIMIT 1 OFFSET ?2");
  // The second parameter is a seq in the first two queries and a row count in the third.
  st.Bind(1, key).Bind(2, next || here ? last.seq : index);
  int rc = st.Step();
  if (rc == SQLITE_DONE) return err::kNoMoreItems;
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  value->name = st.Text(0);
  value->type = static_cast<std::uint32_t>(st.Int(1));
  value->data = st.Blob(2);
  Remember(db, version, false, key, index, {}, st.Int(3));
  return err::kSuccess;
}

Status Info(Db& db, std::int64_t key, KeyInfo* info) {
  // length() counts characters in text but bytes in a blob, hence the cast: "é" in UTF-8 counts as
  // 2. max over no rows is NULL, which coalesce turns into 0.
  Statement keys = db.Prepare(
      "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) FROM keys WHERE parent = ?1");
  keys.Bind(1, key);
  int rc = keys.Step();
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  info->subkeys = static_cast<std::uint32_t>(keys.Int(0));
  info->max_subkey_len = static_cast<std::uint32_t>(keys.Int(1));
  Statement vals = db.Prepare(
      "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), coalesce(max(length(data)), 0)"
      " FROM vals WHERE key = ?1");
  vals.Bind(1, key);
  rc = vals.Step();
  if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  info->values = static_cast<std::uint32_t>(vals.Int(0));
  info->max_value_name_len = static_cast<std::uint32_t>(vals.Int(1));
  info->max_value_len = static_cast<std::uint32_t>(vals.Int(2));
  Statement cls = db.Prepare("SELECT class FROM keys WHERE id = ?1");
  cls.Bind(1, key);
  rc = cls.Step();
  // The counts above yield a row even for a missing key, so its absence first shows here.
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? err::kKeyDeleted : StatusFromSqlite(rc);
  info->key_class = cls.Text(0);
  return err::kSuccess;
}

Status RemoveKey(Db& db, std::int64_t id) {
  if (id == kRootId) return err::kAccessDenied;
  bool has = false;
  Status s = HasSubkeys(db, id, &has);
  if (s != err::kSuccess) return s;
  // A key with subkeys is refused here; RemoveTree is the call that takes them along.
  if (has) return err::kAccessDenied;
  return RemoveBelow(db, id, true);
}

Status RemoveTree(Db& db, std::int64_t id) {
  if (id == kRootId) return err::kAccessDenied;
  return RemoveBelow(db, id, true);
}

// The key's own row stays, so its id and the handles that hold it remain good; RestoreKey then
// fills it again with WriteTree.
Status ClearKey(Db& db, std::int64_t id) { return RemoveBelow(db, id, false); }

Status ReadTree(Db& db, std::int64_t id, Tree* tree) {
  tree->clear();
  // Pre-order with an explicit stack: a deep tree must not exhaust the call stack.
  struct Pending {
    std::int64_t id;
    TreeNode node;
  };
  std::vector<Pending> pending;
  // The top node has no name or class: a saved tree does not carry those of the key it was taken
  // from.
  pending.push_back({id, {}});
  while (!pending.empty()) {
    // Moved out before the pop, since the pushes below may also reallocate the stack.
    Pending at = std::move(pending.back());
    pending.pop_back();
    // This node's place in the tree, which its children store as their parent.
    std::size_t index = tree->size();
    tree->push_back(std::move(at.node));
    Status s = ReadValues(db, at.id, &tree->back().values);
    if (s != err::kSuccess) return s;
    // Descending, because the last pushed is taken first: C, B, A go on the stack and A comes off
    // next.
    Statement st = db.Prepare("SELECT id, name, class FROM keys WHERE parent = ?1 ORDER BY upper(name) DESC");
    st.Bind(1, at.id);
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
      pending.push_back({st.Int(0), {index, std::string(st.Text(1)), std::string(st.Text(2)), {}}});
    }
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
  }
  return err::kSuccess;
}

// Adds the tree below an existing key: node 0 stands for id and brings only its values, the others
// become new rows. A subkey name already present breaks the UNIQUE rule and fails the insert,
// which is why RestoreKey clears the key first.
Status WriteTree(Db& db, std::int64_t id, const Tree& tree) {
  // Maps tree positions to new row ids. A parent must come before its children, as in ReadTree's
  // order, or its entry would still be 0.
  std::vector<std::int64_t> ids(tree.size(), 0);
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const TreeNode& node = tree[i];
    Status s = i == 0 ? err::kSuccess : InsertKey(db, ids[node.parent], node.name, node.key_class, &ids[i]);
    if (i == 0) ids[0] = id;
    for (const Value& v : node.values) {
      if (s == err::kSuccess) s = PutValue(db, ids[i], v.name, v.type, v.data);
    }
    if (s != err::kSuccess) return s;
  }
  return err::kSuccess;
}

}  // namespace kestrel::reg::store
