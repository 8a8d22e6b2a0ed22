// The hive files: where they live, their modes, their seeds, the root in force,
// a reader without write permission, and threads sharing one connection.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <thread>

#include "base/root.h"
#include "registry/tests/registry_fixture.h"

namespace kestrel::reg::test {
namespace {

unsigned ModeOf(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(RegistryTest, EachHiveIsItsOwnFileWithItsOwnMode) {
  const mode_t old_mask = ::umask(077);  // the modes must not depend on the umask
  struct HiveCase {
    Key root;
    std::filesystem::path file;
    unsigned mode;
  };
  const HiveCase cases[] = {
      {LocalMachine(), root_.path() / "registry/HKLM.db", 0644},
      {Users(), root_.path() / "registry/HKU.db", 0644},
      {ClassesRoot(), root_.path() / "registry/HKCR.db", 0644},
      {CurrentUser(), root::UserConfigDir() / "HKCU.db", 0600},
  };
  for (const HiveCase& c : cases) {
    OwnedKey key = Make(c.root, "Marker");
    ASSERT_EQ(Set(key.get(), "hive", kSz, Sz(KeyPath(c.root))), err::kSuccess);
    EXPECT_EQ(ModeOf(c.file), c.mode) << c.file;
  }
  ::umask(old_mask);
  // Four files, four different values behind the same path.
  for (const HiveCase& c : cases) {
    OwnedKey key = Open(c.root, "Marker", kRead);
    EXPECT_EQ(Get(key.get(), "hive").data, Sz(KeyPath(c.root)));
  }
}

TEST_F(RegistryTest, FreshHivesCarryTheirSeeds) {
  OwnedKey html = Open(ClassesRoot(), ".html", kRead);
  ReadResult file_type = Get(html.get(), nullptr);
  EXPECT_EQ(file_type.type, kSz);
  EXPECT_EQ(file_type.data, Sz("htmlfile"));
  OwnedKey command = Open(ClassesRoot(), "htmlfile\\shell\\open\\command", kRead);
  ReadResult open = Get(command.get(), "");
  EXPECT_EQ(open.type, kSz);
  EXPECT_EQ(open.data, Sz("xdg-open \"%1\""));
  Open(Users(), ".Default", kRead);
  EXPECT_TRUE(SubkeyNames(LocalMachine()).empty());

  // Seeds go into a new file only: what a person deleted stays deleted.
  ASSERT_EQ(DeleteKey(ClassesRoot(), ".html"), err::kSuccess);
  CloseAllHives();
  Open(ClassesRoot(), ".html", kRead, err::kFileNotFound);
}

TEST_F(RegistryTest, TheRootInForceChoosesTheFile) {
  OwnedKey here = Make(LocalMachine(), "Here");
  const std::filesystem::path other = root_.path() / "other-root";
  root::SetRoot(other);
  Open(LocalMachine(), "Here", kRead, err::kFileNotFound);
  OwnedKey there = Make(LocalMachine(), "There");
  root::SetRoot(root_.path());
  Open(LocalMachine(), "There", kRead, err::kFileNotFound);
  Open(LocalMachine(), "Here", kRead);
  // A handle stays with the file it was opened in.
  EXPECT_EQ(Set(there.get(), "v", kDword, std::string(4, '\7')), err::kSuccess);
  root::SetRoot(other);
  OwnedKey again = Open(LocalMachine(), "There", kRead);
  EXPECT_EQ(Get(again.get(), "v").data, std::string(4, '\7'));
  root::SetRoot(root_.path());
}

// A static destructor that runs after the registry's first use (so after any
// lazily made state of the registry would have been destroyed) still works.
TEST_F(RegistryTest, UsableFromStaticDestructorsAtExit) {
  CloseAllHives();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct WritesAtExit {
      ~WritesAtExit() {
        Key key = nullptr;
        if (CreateKey(LocalMachine(), "AtExit", "", kAllAccess, &key) != err::kSuccess) ::_exit(3);
        if (SetValue(key, "v", kDword, "\1\0\0\0", 4) != err::kSuccess) ::_exit(4);
        CloseKey(key);
        CloseAllHives();
      }
    };
    static WritesAtExit at_exit;
    Key key = nullptr;
    if (CreateKey(LocalMachine(), "Before", "", kAllAccess, &key) != err::kSuccess) ::_exit(2);
    CloseKey(key);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  Open(LocalMachine(), "AtExit", kRead);
}

TEST_F(RegistryTest, AnotherAccountReadsButCannotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  OwnedKey key = Make(LocalMachine(), "Shared");
  ASSERT_EQ(Set(key.get(), "v", kSz, Sz("machine")), err::kSuccess);
  key.reset();
  CloseAllHives();
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::array<Status, 6> got{};
    got.fill(err::kGenFailure);
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      Key shared = nullptr;
      got[0] = OpenKey(LocalMachine(), "Shared", kRead, &shared);
      char data[32];
      std::uint32_t size = sizeof data;
      got[1] = QueryValue(shared, "v", nullptr, data, &size);
      if (got[1] == err::kSuccess && std::string(data, size) != Sz("machine")) got[1] = err::kInvalidData;
      got[2] = SetValue(LocalMachine(), "w", kSz, "x", 2);
      Key made = nullptr;
      got[3] = CreateKey(LocalMachine(), "New", "", kAllAccess, &made);
      got[4] = OpenKey(LocalMachine(), "Shared", kWrite, &made);
      got[5] = DeleteKey(LocalMachine(), "Shared");
    }
    ssize_t written = ::write(pipe_fds[1], got.data(), sizeof got);
    ::_exit(written == sizeof got ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::array<Status, 6> got{};
  ASSERT_EQ(::read(pipe_fds[0], got.data(), sizeof got), static_cast<ssize_t>(sizeof got));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(got, (std::array<Status, 6>{err::kSuccess, err::kSuccess, err::kAccessDenied, err::kAccessDenied,
                                        err::kAccessDenied, err::kAccessDenied}));
  Open(LocalMachine(), "Shared", kRead);
  Open(LocalMachine(), "New", kRead, err::kFileNotFound);
  EXPECT_EQ(Get(LocalMachine(), "w").status, err::kFileNotFound);
}

// Another connection, as another process has, adds a key between two calls.
TEST_F(RegistryTest, EnumerationSeesWhatAnotherConnectionChanged) {
  OwnedKey key = Make(LocalMachine(), "Shared");
  for (const char* name : {"b", "c"}) Make(key.get(), name);
  char name[8];
  std::uint32_t size = sizeof name;
  ASSERT_EQ(EnumKey(key.get(), 0, name, &size), err::kSuccess);
  EXPECT_STREQ(name, "b");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((root_.path() / "registry/HKLM.db").c_str(), &other), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other,
                         "INSERT INTO keys(parent, name) SELECT id, 'a' FROM keys WHERE parent = 1 AND name = 'Shared'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  size = sizeof name;
  ASSERT_EQ(EnumKey(key.get(), 1, name, &size), err::kSuccess);
  EXPECT_STREQ(name, "b");  // "a" now comes first
}

// Every byte of a written blob is its writer's mark, so a read of a torn
// value (half of one write, half of another) shows.
TEST_F(RegistryTest, ThreadsSharingAConnectionNeverSeeTornValues) {
  OwnedKey key = Make(LocalMachine(), "Threads");
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  std::array<int, kThreads> torn{};  // failed or torn operations per thread
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string blob(64, static_cast<char>(t * 16 + i % 16));
        if (Set(key.get(), "shared", kBinary, blob) != err::kSuccess) ++torn[t];
        ReadResult r = Get(key.get(), "shared");
        if (r.status != err::kSuccess || r.data.size() != 64 || r.data.find_first_not_of(r.data[0]) != std::string::npos) {
          ++torn[t];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(torn, (std::array<int, kThreads>{}));
}

}  // namespace
}  // namespace kestrel::reg::test
