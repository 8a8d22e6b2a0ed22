// A fresh root per case and direct registry access to the Logs tree, so that
// tests plant and inspect values without going through the code under test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "testsupport/temp_root.h"

namespace kestrel::eventlog::test {

struct RawValue {
  std::string name;
  std::uint32_t type = reg::kNone;
  std::vector<std::uint8_t> bytes;
};

// The bytes of a 4-byte number and of a text with its zero, as stored.
std::vector<std::uint8_t> NumberBytes(std::uint32_t value);
std::vector<std::uint8_t> TextBytes(const std::string& text);

class LogsTest : public ::testing::Test {
 protected:
  void TearDown() override { reg::CloseAllHives(); }

  // Paths are relative to the Logs key ("" is the Logs key itself); keys are
  // created on the way.
  static void PutNumber(const std::string& path, const char* name, std::uint32_t value);
  static void PutText(const std::string& path, const char* name, const std::string& text,
                      std::uint32_t type = reg::kSz);
  static void RemoveValue(const std::string& path, const char* name);
  static bool KeyExists(const std::string& path);
  // Values in their stored order; empty when the key is missing.
  static std::vector<RawValue> Values(const std::string& path);
  // Subkey names in enumeration order.
  static std::vector<std::string> Subkeys(const std::string& path);

 private:
  kestrel::test::TempRoot root_;
};

}  // namespace kestrel::eventlog::test
