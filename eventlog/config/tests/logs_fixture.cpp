/*
 * Gives the tests raw access to the Logs tree. Writers get their key from Create, which makes it
 * when missing; readers use Open, which never makes one. Each helper closes its key before
 * returning, so no handle outlives a call.
 */
#include "logs_fixture.h"

#include <cstring>

#include "config/log_tree.h"

namespace kestrel::eventlog::test {
namespace {

// An empty path gives the Logs key itself, without a trailing backslash.
std::string FullPath(const std::string& path) {
  return path.empty() ? std::string(kLogsKey) : std::string(kLogsKey) + "\\" + path;
}

// Also used for keys that exist already: repeated puts and RemoveValue rely on getting the same
// key back. A failure is recorded without stopping the test.
reg::Key Create(const std::string& path) {
  reg::Key key = nullptr;
  EXPECT_EQ(reg::CreateKey(reg::LocalMachine(), FullPath(path), "", reg::kAllAccess, &key), err::kSuccess) << path;
  return key;
}

// Null stands for any failure to open, not just for a missing key.
reg::Key Open(const std::string& path) {
  reg::Key key = nullptr;
  return reg::OpenKey(reg::LocalMachine(), FullPath(path), reg::kRead, &key) == err::kSuccess ? key : nullptr;
}

}  // namespace

std::vector<std::uint8_t> NumberBytes(std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  // Copies in the machine's own byte order, as PutNumber does when it hands over the number's
  // memory.
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

std::vector<std::uint8_t> TextBytes(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

void LogsTest::PutNumber(const std::string& path, const char* name, std::uint32_t value) {
  reg::Key key = Create(path);
  EXPECT_EQ(reg::SetValue(key, name, reg::kDword, &value, sizeof value), err::kSuccess);
  reg::CloseKey(key);
}

void LogsTest::PutText(const std::string& path, const char* name, const std::string& text, std::uint32_t type) {
  reg::Key key = Create(path);
  // The length counts the closing zero whatever the type, so an empty text is stored as one byte.
  EXPECT_EQ(reg::SetValue(key, name, type, text.c_str(), static_cast<std::uint32_t>(text.size() + 1)),
            err::kSuccess);
  reg::CloseKey(key);
}

void LogsTest::RemoveValue(const std::string& path, const char* name) {
  // Create is used because deleting needs write access, and Open asks for read access only.
  reg::Key key = Create(path);
  EXPECT_EQ(reg::DeleteValue(key, name), err::kSuccess);
  reg::CloseKey(key);
}

bool LogsTest::KeyExists(const std::string& path) {
  reg::Key key = Open(path);
  if (key) reg::CloseKey(key);
  return key != nullptr;
}

std::vector<RawValue> LogsTest::Values(const std::string& path) {
  std::vector<RawValue> values;
  reg::Key key = Open(path);
  if (!key) return values;
  for (std::uint32_t index = 0;; ++index) {
    char name[300];
    // Both sizes go in as room and come out as length, so they must be set afresh on each turn.
    std::uint32_t name_size = sizeof name;
    std::uint8_t data[1024];
    std::uint32_t data_size = sizeof data;
    RawValue value;
    // Any status but success ends the list, and the values gathered so far are returned.
    if (reg::EnumValue(key, index, name, &name_size, &value.type, data, &data_size) != err::kSuccess) break;
    value.name.assign(name, name_size);
    value.bytes.assign(data, data + data_size);
    values.push_back(value);
  }
  reg::CloseKey(key);
  return values;
}

std::vector<std::string> LogsTest::Subkeys(const std::string& path) {
  std::vector<std::string> names;
  reg::Key key = Open(path);
  if (!key) return names;
  for (std::uint32_t index = 0;; ++index) {
    char name[300];
    std::uint32_t size = sizeof name;
    if (reg::EnumKey(key, index, name, &size) != err::kSuccess) break;
    names.emplace_back(name, size);
  }
  reg::CloseKey(key);
  return names;
}

}  // namespace kestrel::eventlog::test
