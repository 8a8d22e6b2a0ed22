// Shared pieces of the registry tests: a fresh root per case, owned handles,
// and short forms of the calls the tests make again and again.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry.h"
#include "testsupport/temp_root.h"

namespace kestrel::reg::test {

// Wraps the registry calls so that tests work with handles that close themselves and with plain
// strings. Make and Open hand out owned keys, Set and Get move value data through them, and the
// two listing helpers walk an index until the registry reports no more items. Make, Open and the
// listings record a wrong status as a non-fatal failure, while Set and Get return it for the test
// to judge.
struct KeyCloser {
  void operator()(Key key) const { CloseKey(key); }
};
using OwnedKey = std::unique_ptr<KeyObject, KeyCloser>;

// s with the zero that REG_SZ data carries.
inline std::string Sz(std::string_view s) { return std::string(s) + '\0'; }

struct ReadResult {
  Status status = err::kSuccess;
  std::uint32_t type = kNone;
  std::string data;
};

class RegistryTest : public ::testing::Test {
 protected:
  // Runs after the test body's own handles are gone and before root_ is destroyed, so the hives
  // close while the temporary root still exists.
  void TearDown() override { CloseAllHives(); }

  // parent\sub, created with all access; a failure fails the test.
  static OwnedKey Make(Key parent, std::string_view sub) {
    Key key = nullptr;
    EXPECT_EQ(CreateKey(parent, sub, "", kAllAccess, &key), err::kSuccess) << sub;
    return OwnedKey(key);
  }

  static OwnedKey Open(Key parent, std::string_view sub, std::uint32_t access, Status expect = err::kSuccess) {
    // Stays null if a refused open leaves it alone, and unique_ptr does not call its closer for
    // null.
    Key key = nullptr;
    EXPECT_EQ(OpenKey(parent, sub, access, &key), expect) << sub;
    return OwnedKey(key);
  }

  static Status Set(Key key, const char* name, std::uint32_t type, std::string_view data) {
    return SetValue(key, name, type, data.data(), static_cast<std::uint32_t>(data.size()));
  }

  static ReadResult Get(Key key, const char* name) {
    ReadResult r;
    std::uint32_t size = 0;
    // With no buffer this call only asks for the size; the second call fetches the bytes.
    r.status = QueryValue(key, name, &r.type, nullptr, &size);
    if (r.status != err::kSuccess) return r;
    r.data.resize(size);
    r.status = QueryValue(key, name, &r.type, r.data.data(), &size);
    r.data.resize(size);
    return r;
  }

  static std::vector<std::string> SubkeyNames(Key key) {
    std::vector<std::string> names;
    char buf[kMaxKeyName + 1];
    for (std::uint32_t i = 0;; ++i) {
      // Set again on each pass, because EnumKey replaces the capacity with the length of the name.
      std::uint32_t size = sizeof buf;
      Status s = EnumKey(key, i, buf, &size);
      if (s != err::kSuccess) {
        EXPECT_EQ(s, err::kNoMoreItems);
        return names;
      }
      names.emplace_back(buf, size);
    }
  }

  static std::vector<std::string> ValueNames(Key key) {
    std::vector<std::string> names;
    std::string buf(kMaxValueName + 1, '\0');
    for (std::uint32_t i = 0;; ++i) {
      std::uint32_t size = static_cast<std::uint32_t>(buf.size());
      Status s = EnumValue(key, i, buf.data(), &size);
      if (s != err::kSuccess) {
        EXPECT_EQ(s, err::kNoMoreItems);
        return names;
      }
      names.emplace_back(buf.data(), size);
    }
  }

  kestrel::test::TempRoot root_;
};

}  // namespace kestrel::reg::test
