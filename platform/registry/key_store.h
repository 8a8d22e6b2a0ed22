// Keys and values as rows of one hive database (or of a saved-key file, which
// has the same layout). Every function runs inside the caller's transaction.
//
// Layout (application_id kAppId, user_version kSchemaVersion):
//   keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent, name NOCASE, class)
//        unique (parent, name), indexed on (parent, upper(name)): subkeys
//        enumerate as names compare upper-cased, so "zeta" < "_x" as on NT
//        (NOCASE folds to lower case and would put "_x" before "a"). Letter
//        case folds for ASCII only. The hive's own key is id 1 with parent 0 and
//        name "". Ids are never reused, so a handle to a deleted key stays
//        deleted even when new keys are made.
//   vals(key, name NOCASE, type, data BLOB, seq) primary key (key, name);
//        seq orders a key's values by creation and is kept on overwrite.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry.h"
#include "registry/sqlite_db.h"

namespace kestrel::reg::store {

inline constexpr std::int64_t kRootId = 1;
inline constexpr std::int32_t kAppId = 0x4B535247;  // "KSRG"
inline constexpr std::int32_t kSchemaVersion = 1;

struct Value {
  std::string name;
  std::uint32_t type = kNone;
  std::string data;
};

// A key's subtree in pre-order: nodes[0] is the key itself (its name and
// parent unused); every other node's parent index is smaller than its own.
struct TreeNode {
  std::size_t parent = 0;
  std::string name;
  std::string key_class;
  std::vector<Value> values;
};
using Tree = std::vector<TreeNode>;

// kSuccess for a database of ours (*fresh false) or an empty one (*fresh
// true); kNotRegistryFile for anything else.
Status CheckSchema(Db& db, bool* fresh);

// Creates the tables and the root row in an empty database; *created tells
// whether it did. kNotRegistryFile for a database that is not ours.
Status InitSchema(Db& db, bool* created);

// kSuccess while the key row exists, else kKeyDeleted.
Status KeyExists(Db& db, std::int64_t id);

// Follows parts below from; kFileNotFound when one is missing. stored_names
// (optional) receives the names as the hive spells them.
Status Walk(Db& db, std::int64_t from, const std::vector<std::string_view>& parts, std::int64_t* id,
            std::vector<std::string>* stored_names = nullptr);

// Walks parts, creating what is missing with key_class. *created_any tells
// whether anything was made, *last_created whether the final key was new.
Status CreatePath(Db& db, std::int64_t from, const std::vector<std::string_view>& parts,
                  std::string_view key_class, std::int64_t* id, std::vector<std::string>* stored_names,
                  bool* created_any, bool* last_created);

Status GetValue(Db& db, std::int64_t key, std::string_view name, std::uint32_t* type, std::string* data);
Status PutValue(Db& db, std::int64_t key, std::string_view name, std::uint32_t type, std::string_view data);
// kFileNotFound when there is no such value.
Status RemoveValue(Db& db, std::int64_t key, std::string_view name);

// Subkey names in case-insensitive order, values in creation order;
// kNoMoreItems past the end.
Status SubkeyAt(Db& db, std::int64_t key, std::uint32_t index, std::string* name);
Status ValueAt(Db& db, std::int64_t key, std::uint32_t index, Value* value);

Status Info(Db& db, std::int64_t key, KeyInfo* info);

// Removes one key and its values; kAccessDenied when it has subkeys or is the root.
Status RemoveKey(Db& db, std::int64_t id);
// Removes the key with its whole subtree (the root: kAccessDenied).
Status RemoveTree(Db& db, std::int64_t id);
// Removes the key's values and subkeys, keeping the key.
Status ClearKey(Db& db, std::int64_t id);

Status ReadTree(Db& db, std::int64_t id, Tree* tree);
// Adds tree[0]'s values to key id and the other nodes below it.
Status WriteTree(Db& db, std::int64_t id, const Tree& tree);

}  // namespace kestrel::reg::store
