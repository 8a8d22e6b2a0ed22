// What an open key handle holds, and the way every operation reaches its rows.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "registry/hive.h"
#include "registry/registry.h"

namespace kestrel::reg {

struct KeyObject {
  HiveId hive;
  std::filesystem::path file;  // empty for a predefined root: the root in force decides
  std::int64_t id;
  std::uint32_t access;
  std::string path;  // "HKEY_LOCAL_MACHINE\Software", names as the hive spells them
};

// The hive a predefined root stands for, or false for any other handle.
bool PredefinedHive(Key key, HiveId* hive);

// An operation's view of its key: the connection inside the transaction, a
// copy of the handle (file resolved), and whether the hive is read-only.
struct KeyRow {
  Db& db;
  const KeyObject& key;
  bool read_only;
};

// Runs body inside one transaction of the key's hive, after checking that the
// handle is live (kInvalidHandle), holds every right in need (kAccessDenied)
// and that its key still exists (kKeyDeleted).
Status WithKey(Key key, std::uint32_t need, bool write, const std::function<Status(const KeyRow&)>& body);

}  // namespace kestrel::reg
