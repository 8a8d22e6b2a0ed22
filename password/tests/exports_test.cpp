/*
 * Drives the password exports in-process against a temporary registry root and checks both what
 * they return and what they leave stored. Values go in through the exports or, for shapes those do
 * not write, as raw bytes through the registry, and are read back the same two ways. Each test
 * gets a fresh fixture with its own root, and the hives are closed when it ends. The account test
 * needs root and closes the hives before it switches, then reads the values again as root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "password/md5.h"
#include "password/password_store.h"
#include "password/vexpw.h"
#include "registry/registry.h"
#include "security/tests/run_as.h"
#include "testsupport/temp_root.h"

namespace kestrel::pw {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Raw {
  std::uint32_t type = reg::kNone;
  Bytes data;
};

class VexPwTest : public ::testing::Test {
 protected:
  // Runs before root_ is destroyed, so the hives are closed while their temporary root still
  // exists.
  void TearDown() override { reg::CloseAllHives(); }

  // Plants a value of any type and length, which the exports cannot do. It returns void because
  // the ASSERT macros need that; a failed one leaves only this helper, and the test goes on.
  static void SetRaw(const char* name, std::uint32_t type, const Bytes& data) {
    reg::Key key = nullptr;
    ASSERT_EQ(reg::CreateKey(reg::LocalMachine(), kPasswordKey, "", reg::kAllAccess, &key), err::kSuccess);
    ASSERT_EQ(reg::SetValue(key, name, type, data.data(), static_cast<std::uint32_t>(data.size())), err::kSuccess);
    reg::CloseKey(key);
  }

  // Gives nullopt when the key or the value is absent, so a test can tell that from an empty
  // value.
  static std::optional<Raw> GetRaw(const char* name) {
    reg::Key key = nullptr;
    if (reg::OpenKey(reg::LocalMachine(), kPasswordKey, reg::kRead, &key) != err::kSuccess) return std::nullopt;
    Raw raw;
    raw.data.resize(64);
    // Goes in as the buffer's capacity and comes back as the value's length, to which the data is
    // then cut.
    std::uint32_t size = 64;
    const err::Status s = reg::QueryValue(key, name, &raw.type, raw.data.data(), &size);
    reg::CloseKey(key);
    if (s != err::kSuccess) return std::nullopt;
    raw.data.resize(size);
    return raw;
  }

  // Filling the buffer first shows what the export really wrote: untouched, it would read as
  // thirteen x's. The bound on strnlen keeps a missing terminator from running past the end; 13 is
  // the twelve placeholder characters plus the terminator.
  static std::string Password() {
    char buffer[13];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(VexGetPassword(buffer), 1);
    return std::string(buffer, strnlen(buffer, sizeof buffer));
  }

  test::TempRoot root_;
};

Bytes DigestBytes(std::string_view password) {
  const Md5Digest d = Md5Of(password);
  return Bytes(d.begin(), d.end());
}

// The fields after setup are expected results: password is what VexGetPassword must return, not
// the text that was set.
struct StateCase {
  const char* name;
  std::function<void()> setup;
  int use_password;
  const char* password;
  int allowed;  // this process has no application: a prompt would be refused
};

TEST_F(VexPwTest, ExportsReadTheStoredState) {
  // The raw cases fix how odd values are read. A digest of 2 bytes counts as stored, one of 17
  // does not. Flag bytes {0, 0, 0, 1} give 1 << 24 = 0x01000000, the single byte {5} gives 5, and
  // five bytes or another type give 0. A flag of 0xFFFFFFFF comes back as -1 because the export
  // returns a signed int.
  const StateCase cases[] = {
      {"no key", [] {}, 0, "", 1},
      {"flag off, digest stored", [] { VexSetPassword("Geheim"); VexSetUsePassword(0); }, 0, "564540948990", 1},
      {"flag on, digest stored", [] { VexSetPassword("Geheim"); VexSetUsePassword(1); }, 1, "564540948990", 0},
      {"flag on, no digest", [] { VexSetUsePassword(1); }, 1, "", 0},
      {"empty password stored", [] { VexSetPassword(""); }, 0, "564540948990", 1},
      {"digest of another type",
       [] { SetRaw(kDigestValue, reg::kSz, {'a', 'b', 0}); }, 0, "", 1},
      {"short digest counts as stored", [] { SetRaw(kDigestValue, reg::kBinary, {1, 2}); }, 0, "564540948990", 1},
      {"overlong digest is absent", [] { SetRaw(kDigestValue, reg::kBinary, Bytes(17, 1)); }, 0, "", 1},
      {"flag as REG_DWORD", [] { SetRaw(kUseFlagValue, reg::kDword, {1, 0, 0, 0}); }, 0, "", 1},
      {"flag little-endian", [] { SetRaw(kUseFlagValue, reg::kBinary, {0, 0, 0, 1}); }, 0x01000000, "", 0},
      {"short flag", [] { SetRaw(kUseFlagValue, reg::kBinary, {5}); }, 5, "", 0},
      {"overlong flag", [] { SetRaw(kUseFlagValue, reg::kBinary, {1, 0, 0, 0, 0}); }, 0, "", 1},
      {"flag all ones", [] { VexSetUsePassword(0xFFFFFFFF); }, -1, "", 0},
  };
  for (const auto& c : cases) {
    // Each case starts without the key, so nothing carries over from the one before. On the first
    // pass there is nothing to delete, hence kFileNotFound is accepted too.
    const err::Status cleared = reg::DeleteTree(reg::LocalMachine(), kPasswordKey);
    ASSERT_TRUE(cleared == err::kSuccess || cleared == err::kFileNotFound) << c.name;
    c.setup();
    EXPECT_EQ(VexGetUsePassword(), c.use_password) << c.name;
    EXPECT_EQ(Password(), c.password) << c.name;
    EXPECT_EQ(VexAskUserForPassword(), c.allowed) << c.name;
  }
  EXPECT_EQ(VexGetPassword(nullptr), 0);
}

TEST_F(VexPwTest, WritesTheDigestAndTheFlagNeverThePassword) {
  EXPECT_EQ(VexSetPassword("Geheim"), 1);
  // Four different bytes make the stored order visible: 0x04030201 must be written as 1, 2, 3, 4.
  EXPECT_EQ(VexSetUsePassword(0x04030201), 1);
  const std::optional<Raw> digest = GetRaw(kDigestValue);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->type, reg::kBinary);
  EXPECT_EQ(digest->data, DigestBytes("Geheim"));
  const std::optional<Raw> flag = GetRaw(kUseFlagValue);
  ASSERT_TRUE(flag);
  EXPECT_EQ(flag->type, reg::kBinary);
  EXPECT_EQ(flag->data, (Bytes{1, 2, 3, 4}));

  // The key holds the two values and nothing else.
  reg::Key key = nullptr;
  ASSERT_EQ(reg::OpenKey(reg::LocalMachine(), kPasswordKey, reg::kRead, &key), err::kSuccess);
  reg::KeyInfo info;
  ASSERT_EQ(reg::QueryInfoKey(key, &info), err::kSuccess);
  reg::CloseKey(key);
  EXPECT_EQ(info.values, 2u);
  EXPECT_EQ(info.subkeys, 0u);

  // A new password replaces the digest; the placeholder never changes.
  const std::string longest(31, 'Z');
  EXPECT_EQ(VexSetPassword(longest.c_str()), 1);
  EXPECT_EQ(GetRaw(kDigestValue)->data, DigestBytes(longest));
  EXPECT_EQ(Password(), "564540948990");
  EXPECT_EQ(ReadStoredDigest(), Md5Of(longest));

  // Null is turned away before anything is hashed or written, so the earlier digest must still be
  // there.
  EXPECT_EQ(VexSetPassword(nullptr), 0);
  EXPECT_EQ(GetRaw(kDigestValue)->data, DigestBytes(longest));
}

// Only administrators may change the password; anyone may ask for it.
TEST_F(VexPwTest, WritesByOthersThanAdministratorsFail) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another account needs root";
  ASSERT_EQ(VexSetPassword("Geheim"), 1);
  ASSERT_EQ(VexSetUsePassword(0), 1);
  reg::CloseAllHives();  // no database connection may cross fork()

  const security::Identity nobody{test::kNobody, test::kNobody, {}};
  // Exit code: 1 bit per write that failed as it must.
  const int code = test::RunAs(nobody, [] {
    // Both writes refused gives 1 | 2 = 3; a result of 1 would mean that only the flag write got
    // through.
    return (VexSetPassword("Other") == 0 ? 1 : 0) | (VexSetUsePassword(1) == 0 ? 2 : 0);
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(GetRaw(kDigestValue)->data, DigestBytes("Geheim"));
  EXPECT_EQ(VexGetUsePassword(), 0);
  // The same kind of write works from the parent, so the failures above come from the account and
  // not from a broken store.
  EXPECT_EQ(WriteUseFlag(1), err::kSuccess);  // root is one
}

}  // namespace
}  // namespace kestrel::pw
