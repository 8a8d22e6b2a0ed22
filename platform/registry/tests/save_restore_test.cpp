// SaveKey and RestoreKey: whole subtrees, exact values, atomic replacement,
// and refusal of files that are not saved keys.
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "registry/tests/registry_fixture.h"

namespace kestrel::reg::test {
namespace {

// Saves subtrees to files, restores them over other keys and compares the results as text. Fill
// builds a varied tree, and Dump turns a key into one string by calling itself for each subkey, so
// a single comparison covers names, types, data and listing order. Tests take a dump before the
// call under test and compare it with one taken afterwards. The files live under the fixture's
// root_, so each test starts without the files of another.
class SaveRestoreTest : public RegistryTest {
 protected:
  std::string File(const char* name) const { return (root_.path() / name).string(); }

  // A small tree with every type, awkward names and order that must survive.
  void Fill(Key key) {
    // A failed ASSERT leaves only Fill, not the test that called it, which would go on with a
    // partly filled key.
    ASSERT_EQ(Set(key, nullptr, kSz, Sz("default")), err::kSuccess);
    ASSERT_EQ(Set(key, "zeta first", kDword, std::string("\x0a\0\0\0", 4)), err::kSuccess);
    ASSERT_EQ(Set(key, "Имя \"quoted\"", kMultiSz, std::string("a\0b\0\0", 5)), err::kSuccess);
    OwnedKey deep = Make(key, "Sub\\Deeper\\Deepest");
    ASSERT_EQ(Set(deep.get(), "blob", kBinary, std::string("\0\xff\x10", 3)), err::kSuccess);
    ASSERT_EQ(Set(deep.get(), "odd type", 0x4242, "raw"), err::kSuccess);
    Make(key, "Another");
  }

  // Every key below key, with its values, as one comparable text.
  std::string Dump(Key key) {
    std::string out;
    for (const std::string& name : ValueNames(key)) {
      ReadResult r = Get(key, name.c_str());
      out += "[" + name + "]" + std::to_string(r.type) + "=" + r.data + ";";
    }
    for (const std::string& name : SubkeyNames(key)) {
      OwnedKey sub = Open(key, name, kRead);
      // The braces keep the levels apart: the empty subkey Another adds "{Another:}".
      out += "{" + name + ":" + Dump(sub.get()) + "}";
    }
    return out;
  }
};

TEST_F(SaveRestoreTest, RestoreReplacesTheSubtreeWithTheSavedOne) {
  OwnedKey source = Make(LocalMachine(), "Source");
  Fill(source.get());
  const std::string saved = Dump(source.get());
  ASSERT_EQ(SaveKey(source.get(), File("tree.sav")), err::kSuccess);

  OwnedKey target = Make(CurrentUser(), "Target");
  // Neither this value nor StaleKey is in the saved tree, so the dumps match only if restoring
  // removes what was there instead of merging.
  ASSERT_EQ(Set(target.get(), "stale", kSz, Sz("old")), err::kSuccess);
  Make(target.get(), "StaleKey\\Below");
  ASSERT_EQ(RestoreKey(target.get(), File("tree.sav")), err::kSuccess);
  EXPECT_EQ(Dump(target.get()), saved);
  EXPECT_EQ(ValueNames(target.get()), (std::vector<std::string>{"", "zeta first", "Имя \"quoted\""}));
  EXPECT_EQ(KeyPath(target.get()), "HKEY_CURRENT_USER\\Target");  // the key keeps its own name

  // Saving again over the same file replaces it.
  ASSERT_EQ(DeleteTree(source.get(), "Sub"), err::kSuccess);
  ASSERT_EQ(SaveKey(source.get(), File("tree.sav")), err::kSuccess);
  ASSERT_EQ(RestoreKey(target.get(), File("tree.sav")), err::kSuccess);
  EXPECT_EQ(SubkeyNames(target.get()), std::vector<std::string>{"Another"});
}

TEST_F(SaveRestoreTest, SavedFileIsPrivate) {
  OwnedKey source = Make(CurrentUser(), "Private");
  ASSERT_EQ(SaveKey(source.get(), File("private.sav")), err::kSuccess);
  struct stat st;
  ASSERT_EQ(::stat(File("private.sav").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SaveRestoreTest, BadFilesChangeNothing) {
  OwnedKey target = Make(LocalMachine(), "Keep");
  Fill(target.get());
  const std::string before = Dump(target.get());

  // The temporary stream closes at the end of the statement, so the text is on file before
  // RestoreKey opens it.
  std::ofstream(File("text.sav")) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\X]\n";
  std::ofstream(File("empty.sav")).flush();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(File("foreign.sav").c_str(), &other), SQLITE_OK);
  // A real SQLite database with a table called keys must still be refused, so neither of these is
  // enough to pass for a saved key.
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE keys(id, parent, name, class)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  struct BadFile {
    const char* name;
    Status expect;
  };
  for (const BadFile& bad : {BadFile{"missing.sav", err::kFileNotFound}, BadFile{"text.sav", err::kNotRegistryFile},
                             BadFile{"empty.sav", err::kNotRegistryFile}, BadFile{"foreign.sav", err::kNotRegistryFile}}) {
    EXPECT_EQ(RestoreKey(target.get(), File(bad.name)), bad.expect) << bad.name;
    // Checked after each file, so a restore that emptied the target before it refused the file
    // would be caught.
    EXPECT_EQ(Dump(target.get()), before) << bad.name;
  }
  EXPECT_EQ(SaveKey(target.get(), File("no-such-dir/x.sav")), err::kFileNotFound);
}

TEST_F(SaveRestoreTest, NeedsReadToSaveAndWriteToRestore) {
  OwnedKey made = Make(LocalMachine(), "Rights");
  OwnedKey reader = Open(LocalMachine(), "Rights", kRead);
  OwnedKey writer = Open(LocalMachine(), "Rights", kWrite);
  EXPECT_EQ(SaveKey(writer.get(), File("r.sav")), err::kAccessDenied);
  // Also provides a valid file for the two restores below, so the refusal there comes from the
  // handle's rights and not from the file.
  ASSERT_EQ(SaveKey(reader.get(), File("r.sav")), err::kSuccess);
  EXPECT_EQ(RestoreKey(reader.get(), File("r.sav")), err::kAccessDenied);
  EXPECT_EQ(RestoreKey(writer.get(), File("r.sav")), err::kSuccess);
}

}  // namespace
}  // namespace kestrel::reg::test
