// Keys and values with NT semantics: paths, letter case, order, deletion,
// access rights, deleted handles and buffer sizes.
#include <functional>

#include "registry/tests/registry_fixture.h"

namespace kestrel::reg::test {
namespace {

// One row of the path table: sub is opened below HKEY_LOCAL_MACHINE, where Alpha\Beta exists, and
// open is the status expected from that. The label becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct PathCase {
  const char* label;
  std::string sub;
  Status open;
};

class KeyPaths : public RegistryTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(KeyPaths, OpenFollowsTheRules) {
  OwnedKey made = Make(LocalMachine(), "Alpha\\Beta");
  const PathCase& c = GetParam();
  OwnedKey key = Open(LocalMachine(), c.sub, kRead, c.open);
  EXPECT_EQ(key != nullptr, c.open == err::kSuccess);
  // CreateKey shares the rules, except that a missing key is made.
  Key created = nullptr;
  // created starts null because some rows fail here. The CloseKey below then gets no open handle,
  // and its status is ignored.
  Status create = CreateKey(LocalMachine(), c.sub, "", kAllAccess, &created);
  // "Omega\Beta" fails to open with kFileNotFound, so creating it must succeed, including the
  // missing Omega on the way. "Alpha\\Beta" with a doubled backslash is malformed for both calls
  // and keeps kBadPathname.
  EXPECT_EQ(create, c.open == err::kFileNotFound ? err::kSuccess : c.open);
  CloseKey(created);
}

// One trailing backslash is accepted, while a leading, doubled or second trailing one is
// kBadPathname. The length limit applies to each name and not just to the first: a name of
// kMaxKeyName bytes passes the check and is merely not found, one byte more is kInvalidParameter,
// also below Alpha.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyPaths,
    ::testing::Values(PathCase{"exact", "Alpha\\Beta", err::kSuccess},
                      PathCase{"other_case", "aLPHA\\bEtA", err::kSuccess},
                      PathCase{"trailing_backslash", "Alpha\\Beta\\", err::kSuccess},
                      PathCase{"empty_is_the_key_itself", "", err::kSuccess},
                      PathCase{"leading_backslash", "\\Alpha\\Beta", err::kBadPathname},
                      PathCase{"only_backslash", "\\", err::kBadPathname},
                      PathCase{"double_backslash", "Alpha\\\\Beta", err::kBadPathname},
                      PathCase{"two_trailing", "Alpha\\Beta\\\\", err::kBadPathname},
                      PathCase{"missing_last", "Alpha\\Gamma", err::kFileNotFound},
                      PathCase{"missing_first", "Omega\\Beta", err::kFileNotFound},
                      PathCase{"longest_name", std::string(kMaxKeyName, 'n'), err::kFileNotFound},
                      PathCase{"name_too_long", std::string(kMaxKeyName + 1, 'n'), err::kInvalidParameter},
                      PathCase{"long_name_deeper", "Alpha\\" + std::string(kMaxKeyName + 1, 'n'),
                               err::kInvalidParameter}),
    [](const auto& info) { return std::string(info.param.label); });

// Lookup ignores case, but the spelling stored by the first creation is the one that KeyPath and
// the enumerations report. created starts as true so that the false checked below can only come
// from CreateKey.
TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheFirstSpelling) {
  OwnedKey first = Make(LocalMachine(), "Software\\MixedCase");
  bool created = true;
  Key again = nullptr;
  ASSERT_EQ(CreateKey(LocalMachine(), "SOFTWARE\\mixedcase", "", kAllAccess, &again, &created), err::kSuccess);
  OwnedKey owned(again);
  EXPECT_FALSE(created);
  EXPECT_EQ(KeyPath(again), "HKEY_LOCAL_MACHINE\\Software\\MixedCase");
  OwnedKey software = Open(LocalMachine(), "software", kRead);
  EXPECT_EQ(SubkeyNames(software.get()), std::vector<std::string>{"MixedCase"});

  // The data needs an explicit length, as a plain literal would end at its first zero byte.
  // Writing "VALUE" replaces the data of "Value" without adding a second value or changing the
  // stored name.
  ASSERT_EQ(Set(first.get(), "Value", kDword, std::string("\1\0\0\0", 4)), err::kSuccess);
  ASSERT_EQ(Set(again, "VALUE", kDword, std::string("\2\0\0\0", 4)), err::kSuccess);
  EXPECT_EQ(ValueNames(first.get()), std::vector<std::string>{"Value"});
  EXPECT_EQ(Get(first.get(), "vAlUe").data, std::string("\2\0\0\0", 4));
}

TEST_F(RegistryTest, CreateTellsWhetherTheLastKeyIsNewAndKeepsItsClass) {
  bool created = false;
  Key key = nullptr;
  // Neither key exists yet, so this call makes both One and Two. The created flag speaks for the
  // last key of the path only, here Two.
  ASSERT_EQ(CreateKey(CurrentUser(), "One\\Two", "GUI Settings", kAllAccess, &key, &created), err::kSuccess);
  OwnedKey two(key);
  EXPECT_TRUE(created);
  // One exists since the call above, so created turns false and the class "Other" is dropped. The
  // class is fixed when a key is made, and intermediate keys take the class given for the whole
  // path.
  ASSERT_EQ(CreateKey(CurrentUser(), "One", "Other", kAllAccess, &key, &created), err::kSuccess);
  OwnedKey one(key);
  EXPECT_FALSE(created);
  KeyInfo info;
  ASSERT_EQ(QueryInfoKey(one.get(), &info), err::kSuccess);
  EXPECT_EQ(info.key_class, "GUI Settings");  // made by the first call, on the way to Two
  EXPECT_EQ(info.subkeys, 1u);
}

TEST_F(RegistryTest, SubkeysEnumerateInCaseInsensitiveOrder) {
  OwnedKey parent = Make(LocalMachine(), "Order");
  // The names go in unsorted so that creation order cannot pass for the right result. Names
  // compare as text, which puts "10" before "9". '_' is 0x5F, above 'Z' (0x5A) but below 'a'
  // (0x61), so folding to lower case instead would move "_under" ahead of "alpha".
  for (const char* name : {"delta", "Bravo", "_under", "alpha", "Charlie", "zulu", "10", "9", "ECHO"}) {
    Make(parent.get(), name);
  }
  // Compared upper-cased, as NT does: '_' sorts after the letters.
  EXPECT_EQ(SubkeyNames(parent.get()), (std::vector<std::string>{"10", "9", "alpha", "Bravo", "Charlie", "delta",
                                                                  "ECHO", "zulu", "_under"}));
}

TEST_F(RegistryTest, ValuesEnumerateInCreationOrderAndOverwriteKeepsThePlace) {
  OwnedKey key = Make(LocalMachine(), "Values");
  for (const char* name : {"zeta", "Alpha", "mid"}) ASSERT_EQ(Set(key.get(), name, kSz, Sz(name)), err::kSuccess);
  // Overwriting under another spelling changes type and data, but keeps both the place in the
  // order and the name "Alpha".
  ASSERT_EQ(Set(key.get(), "ALPHA", kBinary, "x"), err::kSuccess);
  EXPECT_EQ(ValueNames(key.get()), (std::vector<std::string>{"zeta", "Alpha", "mid"}));
  // Deleting gives up the place: when zeta is set again it counts as new and comes last, after
  // mid.
  ASSERT_EQ(DeleteValue(key.get(), "zeta"), err::kSuccess);
  ASSERT_EQ(Set(key.get(), "zeta", kSz, Sz("back")), err::kSuccess);
  EXPECT_EQ(ValueNames(key.get()), (std::vector<std::string>{"Alpha", "mid", "zeta"}));
  ReadResult alpha = Get(key.get(), "alpha");
  EXPECT_EQ(alpha.type, kBinary);
  EXPECT_EQ(alpha.data, "x");
}

// A null name and "" reach the same value in both directions: set by one, read by the other. It is
// listed as an empty name and is deleted like an ordinary value.
TEST_F(RegistryTest, DefaultValueIsNamedByNullOrEmpty) {
  OwnedKey key = Make(ClassesRoot(), ".txt");
  ASSERT_EQ(Set(key.get(), nullptr, kSz, Sz("txtfile")), err::kSuccess);
  EXPECT_EQ(Get(key.get(), "").data, Sz("txtfile"));
  ASSERT_EQ(Set(key.get(), "", kSz, Sz("textfile")), err::kSuccess);
  EXPECT_EQ(Get(key.get(), nullptr).data, Sz("textfile"));
  EXPECT_EQ(ValueNames(key.get()), std::vector<std::string>{""});
  ASSERT_EQ(DeleteValue(key.get(), nullptr), err::kSuccess);
  EXPECT_EQ(Get(key.get(), "").status, err::kFileNotFound);
}

TEST_F(RegistryTest, DataIsStoredExactlyAsGiven) {
  OwnedKey key = Make(LocalMachine(), "Data");
  // The type kSz does not make the registry add, demand or strip a terminating zero. The cases are
  // text without a zero, 8 bytes with zeros inside and at the end, no bytes at all, and the
  // largest size allowed. They overwrite one value in turn, so a longer predecessor must leave
  // nothing behind.
  const std::string cases[] = {std::string("no zero"), std::string("in\0side\0", 8), std::string(),
                               std::string(kMaxValueData, '\xA5')};
  for (const std::string& data : cases) {
    ASSERT_EQ(Set(key.get(), "v", kSz, data), err::kSuccess);
    ReadResult r = Get(key.get(), "v");
    EXPECT_EQ(r.status, err::kSuccess);
    EXPECT_EQ(r.type, kSz);
    // Comparing inside EXPECT_TRUE makes a failure print the size alone rather than up to
    // kMaxValueData bytes twice.
    EXPECT_TRUE(r.data == data) << "size " << data.size();
  }
}

TEST_F(RegistryTest, LimitsOnValues) {
  OwnedKey key = Make(LocalMachine(), "Limits");
  const std::string big(kMaxValueData + 1, 'b');
  EXPECT_EQ(Set(key.get(), "big", kBinary, big), err::kInvalidParameter);
  // A null pointer is refused when the size says there are 4 bytes to read.
  EXPECT_EQ(SetValue(key.get(), "null", kBinary, nullptr, 4), err::kInvalidParameter);
  const std::string longest(kMaxValueName, 'v');
  const std::string too_long(kMaxValueName + 1, 'v');
  EXPECT_EQ(Set(key.get(), longest.c_str(), kDword, std::string(4, '\0')), err::kSuccess);
  EXPECT_EQ(Set(key.get(), too_long.c_str(), kDword, std::string(4, '\0')), err::kInvalidParameter);
  // Reading checks the name's length too: an overlong name is kInvalidParameter, not
  // kFileNotFound.
  EXPECT_EQ(Get(key.get(), too_long.c_str()).status, err::kInvalidParameter);
  // The refused write of "big" must not have left a value behind.
  EXPECT_EQ(Get(key.get(), "big").status, err::kFileNotFound);
}

TEST_F(RegistryTest, MissingThingsAreFileNotFound) {
  OwnedKey key = Make(LocalMachine(), "Present");
  EXPECT_EQ(Get(key.get(), "absent").status, err::kFileNotFound);
  EXPECT_EQ(DeleteValue(key.get(), "absent"), err::kFileNotFound);
  // Present exists and only the last part of the path is missing, which gives the same status as a
  // path missing from its first part.
  EXPECT_EQ(DeleteKey(LocalMachine(), "Present\\Absent"), err::kFileNotFound);
  EXPECT_EQ(DeleteTree(LocalMachine(), "Absent"), err::kFileNotFound);
  Open(LocalMachine(), "Absent", kRead, err::kFileNotFound);
}

TEST_F(RegistryTest, KeyWithSubkeysIsNotDeleted) {
  OwnedKey leaf = Make(LocalMachine(), "Tree\\Branch\\Leaf");
  ASSERT_EQ(Set(leaf.get(), "v", kSz, Sz("x")), err::kSuccess);
  // Only subkeys block a deletion, so the tree has to come down from the leaf upwards. Leaf still
  // holds a value when it is deleted, and that does not stop it.
  EXPECT_EQ(DeleteKey(LocalMachine(), "Tree"), err::kAccessDenied);
  EXPECT_EQ(DeleteKey(LocalMachine(), "Tree\\Branch"), err::kAccessDenied);
  EXPECT_EQ(DeleteKey(LocalMachine(), "Tree\\Branch\\Leaf"), err::kSuccess);
  EXPECT_EQ(DeleteKey(LocalMachine(), "tree\\branch"), err::kSuccess);
  EXPECT_EQ(DeleteKey(LocalMachine(), "TREE"), err::kSuccess);
  EXPECT_TRUE(SubkeyNames(LocalMachine()).empty());
}

TEST_F(RegistryTest, DeleteTreeTakesTheWholeSubtreeAndNoRoot) {
  // Top and Top\A are never named alone; they come into being as parents. Sibling lies outside the
  // subtree and shows that the deletion stops at its edge.
  for (const char* sub : {"Top\\A\\A1", "Top\\A\\A2\\Deep", "Top\\B", "Sibling"}) {
    OwnedKey key = Make(CurrentUser(), sub);
    ASSERT_EQ(Set(key.get(), "v", kDword, std::string(4, '\1')), err::kSuccess);
  }
  EXPECT_EQ(DeleteTree(CurrentUser(), "top"), err::kSuccess);
  EXPECT_EQ(SubkeyNames(CurrentUser()), std::vector<std::string>{"Sibling"});
  // A new key of the old name starts empty: no values or subkeys came back.
  OwnedKey top = Make(CurrentUser(), "Top");
  EXPECT_TRUE(SubkeyNames(top.get()).empty());
  EXPECT_TRUE(ValueNames(top.get()).empty());
  // An empty subkey means the handle's own key, which here is a root, and neither DeleteTree nor
  // DeleteKey removes a root.
  EXPECT_EQ(DeleteTree(CurrentUser(), ""), err::kAccessDenied);
  EXPECT_EQ(DeleteKey(Users(), ""), err::kAccessDenied);
}

TEST_F(RegistryTest, EmptySubkeyDeletesTheKeyOfTheHandle) {
  OwnedKey key = Make(LocalMachine(), "Self");
  EXPECT_EQ(DeleteKey(key.get(), ""), err::kSuccess);
  Open(LocalMachine(), "Self", kRead, err::kFileNotFound);
  // The handle outlives its key. It is still a valid handle, so the status is kKeyDeleted rather
  // than kInvalidHandle.
  EXPECT_EQ(Get(key.get(), "v").status, err::kKeyDeleted);
}

// One row of the rights table: a handle opened with access runs op, which must return expect. The
// label names the test, as in PathCase.
struct AccessCase {
  const char* label;
  std::uint32_t access;
  Status expect;
  std::function<Status(Key)> op;
};

class AccessRights : public RegistryTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessRights, HandleRemembersItsRights) {
  // The key gets a subkey and a value "v" so that each operation has something to work on. A
  // refusal then comes from the rights of the tested handle and not from missing contents. The
  // value is written through a separate handle with full access, because the tested one may lack
  // that right.
  OwnedKey grandchild = Make(LocalMachine(), "Guarded\\Child\\Grand");
  OwnedKey full = Open(LocalMachine(), "Guarded\\Child", kAllAccess);
  ASSERT_EQ(Set(full.get(), "v", kSz, Sz("x")), err::kSuccess);
  OwnedKey key = Open(LocalMachine(), "Guarded\\Child", GetParam().access);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(GetParam().op(key.get()), GetParam().expect);
}

Status QueryOp(Key k) {
  std::uint32_t size = 0;
  // Without a data buffer the call only asks for the size, so a size of 0 going in is no
  // kMoreData.
  return QueryValue(k, "v", nullptr, nullptr, &size);
}
Status SetOp(Key k) { return SetValue(k, "w", kDword, "\0\0\0\0", 4); }
Status DeleteValueOp(Key k) { return DeleteValue(k, "v"); }
Status EnumKeyOp(Key k) {
  // Room for "Grand" and its zero, 6 bytes, so a size error cannot hide the access result.
  char name[8];
  std::uint32_t size = sizeof name;
  return EnumKey(k, 0, name, &size);
}
Status EnumValueOp(Key k) {
  char name[8];
  std::uint32_t size = sizeof name;
  return EnumValue(k, 0, name, &size);
}
Status InfoOp(Key k) {
  KeyInfo info;
  return QueryInfoKey(k, &info);
}
Status CreateChildOp(Key k) {
  Key child = nullptr;
  // The child is asked for with kRead, so the row tests the right of k to create and not what the
  // new handle may do.
  Status s = CreateKey(k, "New", "", kRead, &child);
  CloseKey(child);
  return s;
}

// Rights are separate and none implies another: kWrite can neither query nor enumerate,
// kQueryValue does not list subkeys, kEnumerateSubKeys does not list values, and kSetValue does
// not create keys. Opening with no rights at all still yields a handle; the refusal comes when it
// is used.
INSTANTIATE_TEST_SUITE_P(
    Table, AccessRights,
    ::testing::Values(AccessCase{"read_query", kRead, err::kSuccess, QueryOp},
                      AccessCase{"read_enum_keys", kRead, err::kSuccess, EnumKeyOp},
                      AccessCase{"read_enum_values", kRead, err::kSuccess, EnumValueOp},
                      AccessCase{"read_info", kRead, err::kSuccess, InfoOp},
                      AccessCase{"read_set", kRead, err::kAccessDenied, SetOp},
                      AccessCase{"read_delete_value", kRead, err::kAccessDenied, DeleteValueOp},
                      AccessCase{"read_create", kRead, err::kAccessDenied, CreateChildOp},
                      AccessCase{"write_set", kWrite, err::kSuccess, SetOp},
                      AccessCase{"write_delete_value", kWrite, err::kSuccess, DeleteValueOp},
                      AccessCase{"write_create", kWrite, err::kSuccess, CreateChildOp},
                      AccessCase{"write_query", kWrite, err::kAccessDenied, QueryOp},
                      AccessCase{"write_enum_keys", kWrite, err::kAccessDenied, EnumKeyOp},
                      AccessCase{"write_info", kWrite, err::kAccessDenied, InfoOp},
                      AccessCase{"query_only_enum_keys", kQueryValue, err::kAccessDenied, EnumKeyOp},
                      AccessCase{"enum_only_enum_values", kEnumerateSubKeys, err::kAccessDenied, EnumValueOp},
                      AccessCase{"set_only_create", kSetValue, err::kAccessDenied, CreateChildOp},
                      AccessCase{"no_rights_query", 0, err::kAccessDenied, QueryOp}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, CreatingNeedsNoRightWhenTheKeyExists) {
  OwnedKey child = Make(LocalMachine(), "Parent\\Child");
  // This handle may query but not create. CreateKey on the existing "child" acts as an open and
  // succeeds, whereas "Other" would have to be made and is refused.
  OwnedKey parent = Open(LocalMachine(), "Parent", kQueryValue);
  Key again = nullptr;
  EXPECT_EQ(CreateKey(parent.get(), "child", "", kRead, &again), err::kSuccess);
  CloseKey(again);
  EXPECT_EQ(CreateKey(parent.get(), "Other", "", kRead, &again), err::kAccessDenied);
  // again still held the handle closed above, so null here shows that a failing CreateKey clears
  // its output.
  EXPECT_EQ(again, nullptr);
  Open(LocalMachine(), "Parent\\Other", kRead, err::kFileNotFound);
}

TEST_F(RegistryTest, HandleOfADeletedKeyReportsKeyDeleted) {
  OwnedKey gone = Make(LocalMachine(), "Gone");
  ASSERT_EQ(Set(gone.get(), "v", kSz, Sz("x")), err::kSuccess);
  ASSERT_EQ(DeleteKey(LocalMachine(), "Gone"), err::kSuccess);
  // A handle is bound to the key it was opened on, not to the path. With a new Gone in place, a
  // handle that looked its path up again would quietly work on the wrong key.
  OwnedKey same_name = Make(LocalMachine(), "Gone");  // a new key, not the old one back
  char name[16];
  std::uint32_t size = sizeof name;
  KeyInfo info;
  Key sub = nullptr;
  EXPECT_EQ(Get(gone.get(), "v").status, err::kKeyDeleted);
  EXPECT_EQ(Set(gone.get(), "v", kSz, Sz("y")), err::kKeyDeleted);
  EXPECT_EQ(DeleteValue(gone.get(), "v"), err::kKeyDeleted);
  EXPECT_EQ(EnumKey(gone.get(), 0, name, &size), err::kKeyDeleted);
  EXPECT_EQ(EnumValue(gone.get(), 0, name, &size), err::kKeyDeleted);
  EXPECT_EQ(QueryInfoKey(gone.get(), &info), err::kKeyDeleted);
  EXPECT_EQ(OpenKey(gone.get(), "", kRead, &sub), err::kKeyDeleted);
  EXPECT_EQ(CreateKey(gone.get(), "Sub", "", kAllAccess, &sub), err::kKeyDeleted);
  // Neither the old "x" nor the refused "y" may turn up in the new key.
  EXPECT_EQ(Get(same_name.get(), "v").status, err::kFileNotFound);
}

TEST_F(RegistryTest, ClosedOrNullHandlesAreInvalid) {
  Key key = nullptr;
  ASSERT_EQ(CreateKey(LocalMachine(), "Closed", "", kAllAccess, &key), err::kSuccess);
  EXPECT_EQ(KeyPath(key), "HKEY_LOCAL_MACHINE\\Closed");
  ASSERT_EQ(CloseKey(key), err::kSuccess);
  // The pointer is not null but its handle is closed, and the second CloseKey has to notice that.
  EXPECT_EQ(CloseKey(key), err::kInvalidHandle);
  EXPECT_EQ(CloseKey(nullptr), err::kInvalidHandle);
  EXPECT_EQ(Get(nullptr, "v").status, err::kInvalidHandle);
  // A predefined root can be passed to CloseKey like an ordinary handle and reports success.
  EXPECT_EQ(CloseKey(LocalMachine()), err::kSuccess);
  EXPECT_EQ(KeyPath(ClassesRoot()), "HKEY_CLASSES_ROOT");
}

TEST_F(RegistryTest, SmallBuffersGetMoreDataWithTheNeededSize) {
  OwnedKey key = Make(LocalMachine(), "Buffers");
  Make(key.get(), "Subkey7");
  ASSERT_EQ(Set(key.get(), "Name5", kBinary, "0123456789"), err::kSuccess);

  char data[16];
  std::uint32_t type = kNone;
  // One byte short of the 10 stored. The call fails, yet it reports the full size and the type, so
  // a caller can allocate and try again.
  std::uint32_t size = 9;
  EXPECT_EQ(QueryValue(key.get(), "Name5", &type, data, &size), err::kMoreData);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(type, kBinary);
  size = 10;
  EXPECT_EQ(QueryValue(key.get(), "Name5", &type, data, &size), err::kSuccess);
  EXPECT_EQ(std::string(data, size), "0123456789");
  EXPECT_EQ(QueryValue(key.get(), "Name5", &type, data, nullptr), err::kInvalidParameter);

  char name[16];
  // For names the size counts the terminating zero on the way in but not on the way out. The 7
  // reported after kMoreData is the bare length of "Subkey7", so a retry needs one byte more, 8.
  size = 7;  // the name fits, its zero does not
  EXPECT_EQ(EnumKey(key.get(), 0, name, &size), err::kMoreData);
  EXPECT_EQ(size, 7u);
  size = 8;
  EXPECT_EQ(EnumKey(key.get(), 0, name, &size), err::kSuccess);
  EXPECT_EQ(std::string(name), "Subkey7");
  EXPECT_EQ(size, 7u);

  // The name fits exactly, 5 bytes and a zero, but the data does not. The name is delivered
  // despite kMoreData, and data_size tells the 10 bytes needed.
  std::uint32_t name_size = 6;
  std::uint32_t data_size = 4;
  EXPECT_EQ(EnumValue(key.get(), 0, name, &name_size, &type, data, &data_size), err::kMoreData);
  EXPECT_EQ(std::string(name), "Name5");
  EXPECT_EQ(data_size, 10u);
  // Now the data fits and the name lacks room for its zero. data_size has to be set again, since
  // the call before changed it to 10.
  name_size = 5;
  data_size = sizeof data;
  EXPECT_EQ(EnumValue(key.get(), 0, name, &name_size, &type, data, &data_size), err::kMoreData);
  EXPECT_EQ(name_size, 5u);
  name_size = 6;
  EXPECT_EQ(EnumValue(key.get(), 0, name, &name_size, &type, data, &data_size), err::kSuccess);
  EXPECT_EQ(std::string(data, data_size), "0123456789");

  // The sizes are reset because earlier calls overwrote them. The key holds one subkey and one
  // value, so index 1 is just past the end of both.
  size = sizeof name;
  EXPECT_EQ(EnumKey(key.get(), 1, name, &size), err::kNoMoreItems);
  name_size = sizeof name;
  EXPECT_EQ(EnumValue(key.get(), 1, name, &name_size), err::kNoMoreItems);
}

TEST_F(RegistryTest, InfoCountsAndMeasuresInBytes) {
  OwnedKey key = Make(LocalMachine(), "Info");
  Make(key.get(), "Ключ");  // 8 bytes in UTF-8
  Make(key.get(), "abc");
  ASSERT_EQ(Set(key.get(), "Значение", kBinary, std::string(300, 'x')), err::kSuccess);
  ASSERT_EQ(Set(key.get(), "n", kDword, std::string(4, '\0')), err::kSuccess);
  KeyInfo info;
  ASSERT_EQ(QueryInfoKey(key.get(), &info), err::kSuccess);
  EXPECT_EQ(info.subkeys, 2u);
  EXPECT_EQ(info.values, 2u);
  // Each maximum is taken by itself and leaves out the terminating zero. "Ключ" has 4 letters of 2
  // bytes, 8 against the 3 of "abc"; "Значение" has 8 letters, so 16 bytes against 1. A buffer for
  // a name needs one byte more than the figure given here.
  EXPECT_EQ(info.max_subkey_len, 8u);
  EXPECT_EQ(info.max_value_name_len, 16u);
  EXPECT_EQ(info.max_value_len, 300u);
}

}  // namespace
}  // namespace kestrel::reg::test

namespace kestrel::reg::test {
namespace {

// Returns the name at index, or the status as text, so that one string comparison checks both
// outcomes. "status 259" is kNoMoreItems, the end of the enumeration. The buffer takes the longest
// name and its zero.
std::string SubkeyAtIndex(Key key, std::uint32_t index) {
  char name[kMaxKeyName + 1];
  std::uint32_t size = sizeof name;
  Status s = EnumKey(key, index, name, &size);
  return s == err::kSuccess ? std::string(name, size) : "status " + std::to_string(s);
}

// Does the same for value names; 64 bytes are plenty for the short names used below.
std::string ValueAtIndex(Key key, std::uint32_t index) {
  char name[64];
  std::uint32_t size = sizeof name;
  Status s = EnumValue(key, index, name, &size);
  return s == err::kSuccess ? std::string(name, size) : "status " + std::to_string(s);
}

// An index always means the position in the key as it is now, also when the
// key changed between two calls of one enumeration.
TEST_F(RegistryTest, EnumerationIndexesTheCurrentContents) {
  OwnedKey key = Make(LocalMachine(), "Moving");
  for (const char* name : {"b", "d", "f"}) Make(key.get(), name);
  EXPECT_EQ(SubkeyAtIndex(key.get(), 0), "b");
  EXPECT_EQ(SubkeyAtIndex(key.get(), 1), "d");
  // "a" sorts first and pushes the rest up by one: a, b, d, f. Index 2 is therefore "d" again, and
  // asking twice for the same index must not move on.
  Make(key.get(), "a");
  EXPECT_EQ(SubkeyAtIndex(key.get(), 2), "d");
  EXPECT_EQ(SubkeyAtIndex(key.get(), 2), "d");
  // Leaves a, d, f, so index 3 is past the end. The calls after that go backwards to 2 and 0,
  // which continuing from the last position alone could not answer.
  ASSERT_EQ(DeleteKey(key.get(), "b"), err::kSuccess);
  EXPECT_EQ(SubkeyAtIndex(key.get(), 3), "status 259");
  EXPECT_EQ(SubkeyAtIndex(key.get(), 2), "f");
  EXPECT_EQ(SubkeyAtIndex(key.get(), 0), "a");

  for (const char* name : {"v1", "v2", "v3"}) ASSERT_EQ(Set(key.get(), name, kSz, Sz(name)), err::kSuccess);
  EXPECT_EQ(ValueAtIndex(key.get(), 0), "v1");
  EXPECT_EQ(ValueAtIndex(key.get(), 1), "v2");
  // Values follow creation order, so without v1 the list is v2, v3 and index 1 moves from v2 to
  // v3.
  ASSERT_EQ(DeleteValue(key.get(), "v1"), err::kSuccess);
  EXPECT_EQ(ValueAtIndex(key.get(), 1), "v3");
  EXPECT_EQ(ValueAtIndex(key.get(), 2), "status 259");
  // Two keys enumerated in turn do not mix.
  OwnedKey other = Make(LocalMachine(), "Other");
  Make(other.get(), "z");
  // A Db keeps a single last_enum position. Index 1 of Other directly follows index 0 of Moving
  // and must not continue from there: Other holds only "z", so the answer is the end. Going back
  // to Moving then has to find "d" all the same.
  EXPECT_EQ(SubkeyAtIndex(key.get(), 0), "a");
  EXPECT_EQ(SubkeyAtIndex(other.get(), 1), "status 259");
  EXPECT_EQ(SubkeyAtIndex(key.get(), 1), "d");
}

}  // namespace
}  // namespace kestrel::reg::test
