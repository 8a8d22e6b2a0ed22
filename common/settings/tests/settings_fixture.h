// A fresh root per case and direct registry access, so that tests plant and
// inspect the stored bytes without going through the store under test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "settings/settings.h"
#include "testsupport/temp_root.h"

namespace kestrel::settings::test {

using Bytes = std::vector<std::uint8_t>;

struct RawValue {
  std::uint32_t type = reg::kNone;
  Bytes bytes;
  bool operator==(const RawValue&) const = default;
};

// The three places the store reads or writes.
enum class Hive { kUser, kDefaultProfile, kMachine };

// The bytes of a text with its zero, as REG_SZ stores it.
Bytes SzBytes(const std::string& text);

class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override { reg::CloseAllHives(); }

  // Key path of a relative settings path below the hive's predefined key.
  static std::string StoredPath(Hive hive, const std::string& path);
  static void Plant(Hive hive, const std::string& path, const char* name, std::uint32_t type, const Bytes& bytes);
  static void PlantKey(Hive hive, const std::string& path);
  static std::optional<RawValue> Raw(Hive hive, const std::string& path, const char* name);
  static bool KeyExists(Hive hive, const std::string& path);
  static std::string KeyClass(Hive hive, const std::string& path);

 private:
  kestrel::test::TempRoot root_;
};

}  // namespace kestrel::settings::test
