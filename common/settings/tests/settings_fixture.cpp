/*
 * Plants and inspects registry keys directly, so the settings tests can check stored bytes against
 * the store's behavior. The helpers map a hive to a predefined key and a relative path to a full
 * subkey path, open or create that key, do one piece of work and close it before returning. They
 * hold no state between calls; what they plant stays in the registry until the fixture closes the
 * hives in TearDown.
 */
#include "settings_fixture.h"

namespace kestrel::settings::test {
namespace {

reg::Key HiveKey(Hive hive) {
  switch (hive) {
    case Hive::kUser:
      return reg::CurrentUser();
    case Hive::kDefaultProfile:
      return reg::Users();
    case Hive::kMachine:
      break;
  }
  return reg::LocalMachine();
}

}  // namespace

Bytes SzBytes(const std::string& text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

std::string SettingsTest::StoredPath(Hive hive, const std::string& path) {
  // The prefix ends in a separator, so an empty path names the settings root itself.
  const std::string full = std::string("Software\\ZVN\\VEX\\") + path;
  return hive == Hive::kDefaultProfile ? ".Default\\" + full : full;
}

void SettingsTest::PlantKey(Hive hive, const std::string& path) {
  reg::Key key = nullptr;
  ASSERT_EQ(reg::CreateKey(HiveKey(hive), StoredPath(hive, path), "", reg::kAllAccess, &key), err::kSuccess);
  reg::CloseKey(key);
}

void SettingsTest::Plant(Hive hive, const std::string& path, const char* name, std::uint32_t type,
                         const Bytes& bytes) {
  reg::Key key = nullptr;
  ASSERT_EQ(reg::CreateKey(HiveKey(hive), StoredPath(hive, path), "", reg::kAllAccess, &key), err::kSuccess);
  // data() of an empty vector may be null, so an empty value passes a real address with size 0.
  const std::uint8_t empty = 0;
  EXPECT_EQ(reg::SetValue(key, name, type, bytes.empty() ? &empty : bytes.data(),
                          static_cast<std::uint32_t>(bytes.size())),
            err::kSuccess);
  reg::CloseKey(key);
}

std::optional<RawValue> SettingsTest::Raw(Hive hive, const std::string& path, const char* name) {
  reg::Key key = nullptr;
  if (reg::OpenKey(HiveKey(hive), StoredPath(hive, path), reg::kRead, &key) != err::kSuccess) return std::nullopt;
  RawValue value;
  std::uint32_t size = 0;
  std::optional<RawValue> result;
  // The first query, without a buffer, yields the size to allocate; the second fetches the bytes.
  // A missing key and a missing value both end as nullopt.
  if (reg::QueryValue(key, name, &value.type, nullptr, &size) == err::kSuccess) {
    value.bytes.resize(size);
    if (reg::QueryValue(key, name, &value.type, value.bytes.data(), &size) == err::kSuccess) {
      value.bytes.resize(size);
      result = value;
    }
  }
  reg::CloseKey(key);
  return result;
}

bool SettingsTest::KeyExists(Hive hive, const std::string& path) {
  reg::Key key = nullptr;
  if (reg::OpenKey(HiveKey(hive), StoredPath(hive, path), reg::kRead, &key) != err::kSuccess) return false;
  reg::CloseKey(key);
  return true;
}

std::string SettingsTest::KeyClass(Hive hive, const std::string& path) {
  reg::Key key = nullptr;
  if (reg::OpenKey(HiveKey(hive), StoredPath(hive, path), reg::kRead, &key) != err::kSuccess) return {};
  reg::KeyInfo info;
  reg::QueryInfoKey(key, &info);
  reg::CloseKey(key);
  return info.key_class;
}

}  // namespace kestrel::settings::test
