/*
 * Exercises OpenLogFile on real files in a temporary root. A non-zero size plays the first user,
 * who may create, check and reset the file, while size 0 plays a later user, who takes it as it
 * stands. Most cases plant a sound file, damage or replace it, open it, and compare the stored
 * bytes, size and mode afterwards.
 */
#include "files/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "files_fixture.h"
#include "ring/ring.h"

namespace kestrel::eventlog::test {
namespace {

constexpr const char* kName = "vexsys.rel";
constexpr std::uint32_t kSize = 65536;

class LogFileTest : public FilesTest {
 protected:
  err::Status Open(std::uint32_t size) {
    base::UniqueFd fd;
    const err::Status status = OpenLogFile(kName, size, &fd);
    // Checked on each call: a descriptor comes back on success and on no failure. It closes when
    // this helper returns, so the tests then look at the file with nobody holding it open.
    EXPECT_EQ(fd.valid(), status == err::kSuccess);
    return status;
  }

  // A sound file of kSize bytes holding five records.
  void PlantSoundFile() {
    Bytes file(kSize);
    ASSERT_EQ(InitEventFile(file), err::kSuccess);
    AppendRecords(file, 5, 40);
    Write(kName, file);
  }

  mode_t Mode() const {
    struct stat st {};
    EXPECT_EQ(stat(LogPath(kName).c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with the setuid, setgid
    // and sticky bits.
    return st.st_mode & 07777;
  }
};

TEST_F(LogFileTest, AFirstUserCreatesAFreshFile) {
  for (std::uint32_t size : {32768u, 65536u, 2097152u}) {
    std::filesystem::remove(LogPath(kName));
    ASSERT_EQ(Open(size), err::kSuccess) << size;
    EXPECT_EQ(std::filesystem::file_size(LogPath(kName)), size);
    EXPECT_TRUE(SameHeader(Header(kName), FreshHeader(size))) << size;
    EXPECT_EQ(Mode(), 0666u) << "every account's processes use the file";
  }
}

TEST_F(LogFileTest, ASoundFileKeepsItsRecords) {
  PlantSoundFile();
  // Narrowed first, so that the 0666 found afterwards can only come from the open.
  chmod(LogPath(kName).c_str(), 0600);
  const Bytes before = Read(kName);
  ASSERT_EQ(Open(kSize), err::kSuccess);
  EXPECT_EQ(Read(kName), before);
  EXPECT_EQ(Mode(), 0666u) << "a first user opens the file to every account";
}

// Damage to a sound file, and whether the header check must see it.
struct Damage {
  const char* what;
  std::function<void(Bytes&)> apply;
};

// Each entry breaks one thing in the bytes of a sound file. The ring header starts at offset 12,
// with capacity at 16, limit at 20, head at 24 and tail at 28. The tail filled with 0x7E is even,
// so it tests the range and not the parity.
const Damage kDamages[] = {
    {"magic", [](Bytes& f) { f[0] = std::byte{0}; }},
    {"version", [](Bytes& f) { f[6] = std::byte{3}; }},
    {"capacity not limit + 4", [](Bytes& f) { f[12 + 8] = std::byte{0x10}; }},
    {"odd head", [](Bytes& f) { f[12 + 12] = std::byte{1}; }},
    {"odd tail", [](Bytes& f) { f[12 + 16] |= std::byte{1}; }},
    {"tail beyond the data", [](Bytes& f) { std::memset(f.data() + 12 + 16, 0x7E, 4); }},
    {"capacity of another size",
     [](Bytes& f) {
       // Capacity 131032 and limit 131028 still differ by 4, so the header agrees with itself and
       // only the comparison with the real file size of 65536 can reject it.
       std::uint32_t c = kSize * 2 - 40, l = c - 4;
       std::memcpy(f.data() + 16, &c, 4);
       std::memcpy(f.data() + 20, &l, 4);
     }},
    {"a longer file", [](Bytes& f) { f.resize(kSize + 4); }},
    {"a shorter file", [](Bytes& f) { f.resize(kSize / 2); }},
    {"a file shorter than a header", [](Bytes& f) { f.resize(20); }},
    {"an empty file", [](Bytes& f) { f.clear(); }},
};

TEST_F(LogFileTest, AFirstUserReinitialisesADamagedFile) {
  for (const Damage& d : kDamages) {
    PlantSoundFile();
    Bytes file = Read(kName);
    // The file is planted anew on each pass, so one damage never adds to another.
    d.apply(file);
    Write(kName, file);
    ASSERT_EQ(Open(kSize), err::kSuccess) << d.what;
    EXPECT_EQ(std::filesystem::file_size(LogPath(kName)), kSize) << d.what;
    EXPECT_TRUE(SameHeader(Header(kName), FreshHeader(kSize))) << d.what;
  }
}

TEST_F(LogFileTest, ALaterUserNeverChangesTheFile) {
  for (const Damage& d : kDamages) {
    PlantSoundFile();
    Bytes file = Read(kName);
    d.apply(file);
    Write(kName, file);
    // Even an empty file or one with a broken header opens with success here, so a later user
    // cannot take success as proof of a valid header.
    ASSERT_EQ(Open(0), err::kSuccess) << d.what;
    EXPECT_EQ(Read(kName), file) << d.what;
  }
}

TEST_F(LogFileTest, ANewConfiguredSizeReinitialisesOnlyForAFirstUser) {
  PlantSoundFile();
  // The planted file is sound but has 65536 bytes. The larger size makes the open grow it and drop
  // its five records, as the empty header shows.
  ASSERT_EQ(Open(131072), err::kSuccess);
  EXPECT_EQ(std::filesystem::file_size(LogPath(kName)), 131072u);
  EXPECT_TRUE(SameHeader(Header(kName), FreshHeader(131072)));
}

TEST_F(LogFileTest, RefusedOpens) {
  struct Case {
    const char* what;
    std::uint32_t size;
    err::Status result;
  };
  // Each bad size breaks a single rule: 1000 is a multiple of 4 but too small, 32770 is in range
  // but leaves a remainder of 2, and 2097156 is a multiple of 4 that passes the limit of 2097152
  // by 4.
  const Case cases[] = {
      {"a size below the smallest file", 1000, err::kInvalidParameter},
      {"a size that is no multiple of 4", 32770, err::kInvalidParameter},
      {"a size above the largest file", 2097156, err::kInvalidParameter},
      {"a later user of a missing file", 0, err::kFileNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Open(c.size), c.result) << c.what;
    // Holds because no file is planted in this test, so whatever exists here was made by the
    // refused open.
    EXPECT_FALSE(std::filesystem::exists(LogPath(kName))) << c.what << " creates nothing";
  }
  base::UniqueFd fd;
  EXPECT_EQ(OpenLogFile("../vexsys.rel", kSize, &fd), err::kInvalidName);
  EXPECT_EQ(OpenLogFile(kName, kSize, nullptr), err::kInvalidParameter);
}

TEST_F(LogFileTest, ALinkInPlaceOfTheFileIsNotFollowed) {
  const std::filesystem::path target = root_.path() / "elsewhere";
  Write("elsewhere", Bytes(100, std::byte{0x5A}));
  // The mode differs from the 0666 that a first user sets, so a change made through the link would
  // show, just as a resize or a new header would show in the 100 bytes.
  chmod(target.c_str(), 0600);
  std::filesystem::create_symlink(target, LogPath(kName));
  EXPECT_EQ(Open(kSize), err::kAccessDenied);
  EXPECT_EQ(Read("elsewhere"), Bytes(100, std::byte{0x5A}));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Removes the link itself and not its target, which frees the name for the folder.
  std::filesystem::remove(LogPath(kName));
  std::filesystem::create_directory(LogPath(kName));
  EXPECT_EQ(Open(kSize), err::kAccessDenied) << "a folder is no event file";
}

}  // namespace
}  // namespace kestrel::eventlog::test
