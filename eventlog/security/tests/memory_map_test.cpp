/*
 * Tests the mapping functions against real shared memory and real files inside a temporary root.
 * They cover sharing by name, whole-file mappings, read-only protection, outputs after a failure
 * and the checks made on close. Map and the Mapped struct carry the three outputs of
 * CreateMemoryMap, so a test can hold several mappings at once.
 */
#include "security/memory_map.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/root.h"
#include "base/unique_fd.h"
#include "testsupport/temp_root.h"

namespace kestrel::eventlog {
namespace {

// The initial values are ones that a successful map never leaves behind: created becomes 0 or 1,
// so a remaining -1 proves that the output was not written.
struct Mapped {
  MemoryMap* mapping = nullptr;
  void* view = nullptr;
  int created = -1;
  char* bytes() const { return static_cast<char*>(view); }
};

class MemoryMapTest : public ::testing::Test {
 protected:
  static err::Status Map(int fd, const char* name, std::uint32_t size, bool read_only, Mapped* out) {
    return CreateMemoryMap(fd, name, size, read_only ? 1 : 0, &out->mapping, &out->view, &out->created);
  }

  // Growing an empty file with ftruncate fills it with zeros. The path is fixed, so a second call
  // in one test would open the same file again and resize it.
  base::UniqueFd MakeFile(std::size_t size) {
    const std::string path = (root_.path() / "mapped.rel").string();
    base::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(ftruncate(fd.get(), static_cast<off_t>(size)), 0);
    return fd;
  }

  // Reads the permission bits of the file that stands for a named object under the root's run
  // directory; the mask drops the file type bits.
  static mode_t ObjectMode(const char* name) {
    struct stat st {};
    EXPECT_EQ(stat((root::RunDir() / "objects" / name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }

  // A fresh root for each test, so names left by one test cannot turn up as existing in another.
  kestrel::test::TempRoot root_;
};

// Both backings: the second map of a name finds the first's bytes and is told so.
TEST_F(MemoryMapTest, ASecondMapOfANameSharesTheBytes) {
  base::UniqueFd file = MakeFile(8192);
  struct Case {
    const char* name;
    int fd;
  };
  const Case cases[] = {{"PageFileMap", kNoFile}, {"SystemLogMap", file.get()}};
  for (const Case& c : cases) {
    Mapped first, second;
    ASSERT_EQ(Map(c.fd, c.name, 8192, false, &first), err::kSuccess) << c.name;
    EXPECT_EQ(first.created, 1) << c.name;
    // Offset 8000 lies in the second 4096-byte page, so the check reaches past the first page. The
    // longest name, "SystemLogMap", takes 13 bytes with its terminator and ends at 8013, inside
    // the 8192.
    std::strcpy(first.bytes() + 8000, c.name);
    ASSERT_EQ(Map(c.fd, c.name, 8192, false, &second), err::kSuccess) << c.name;
    EXPECT_EQ(second.created, 0) << c.name;
    // Both views are mapped at once at different addresses, so the equal text below comes from
    // shared memory and not from one pointer returned twice.
    EXPECT_NE(second.view, first.view);
    EXPECT_STREQ(second.bytes() + 8000, c.name);
    EXPECT_EQ(ObjectMode(c.name), 0666u) << "every account may open " << c.name;
    EXPECT_EQ(CloseMemoryMap(second.mapping, second.view), err::kSuccess);
    EXPECT_EQ(CloseMemoryMap(first.mapping, first.view), err::kSuccess);

    // With both holders closed the name must be free again, so this map counts as the first.
    Mapped again;
    ASSERT_EQ(Map(c.fd, c.name, 8192, false, &again), err::kSuccess);
    EXPECT_EQ(again.created, 1) << c.name << " was gone after the last close";
    EXPECT_EQ(CloseMemoryMap(again.mapping, again.view), err::kSuccess);
  }
}

TEST_F(MemoryMapTest, AFileMappingOfSizeZeroIsTheWholeFile) {
  base::UniqueFd file = MakeFile(12288);
  // Five bytes include the terminator and fill 12280 to 12284, just before the end at 12288, so
  // reading them proves that the last page is mapped.
  ASSERT_EQ(pwrite(file.get(), "tail", 5, 12280), 5);
  Mapped whole, reader;
  ASSERT_EQ(Map(file.get(), "WholeFile", 0, false, &whole), err::kSuccess);
  EXPECT_EQ(MemoryMapSize(whole.mapping), 12288u);
  EXPECT_STREQ(whole.bytes() + 12280, "tail");
  // The null name makes this mapping independent of "WholeFile", hence created is 1, yet both show
  // the pages of the same file.
  ASSERT_EQ(Map(file.get(), nullptr, 0, true, &reader), err::kSuccess) << "unnamed, read-only";
  EXPECT_EQ(reader.created, 1);
  std::memcpy(whole.bytes(), "news", 5);
  EXPECT_STREQ(reader.bytes(), "news");
  EXPECT_EQ(FlushMemoryMap(whole.mapping), err::kSuccess);
  // Reads through the descriptor instead of a view, to see the flushed bytes as file content.
  char stored[5] = {};
  ASSERT_EQ(pread(file.get(), stored, 5, 0), 5);
  EXPECT_STREQ(stored, "news");
  EXPECT_EQ(CloseMemoryMap(reader.mapping, reader.view), err::kSuccess);
  EXPECT_EQ(CloseMemoryMap(whole.mapping, whole.view), err::kSuccess);
}

TEST_F(MemoryMapTest, AReadOnlyViewRefusesWrites) {
  // The threadsafe style starts the test program again for the child instead of continuing from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Mapped view;
  ASSERT_EQ(Map(kNoFile, "ReadOnlyMap", 4096, true, &view), err::kSuccess);
  EXPECT_EQ(view.bytes()[100], 0);
  // The dying child runs the test afresh in a root of its own; it removes that
  // root first, as it never gets to its destructor.
  EXPECT_DEATH(
      {
        std::error_code ec;
        std::filesystem::remove_all(root_.path(), ec);
        static_cast<volatile char*>(view.view)[100] = 'x';
      },
      "");
  EXPECT_EQ(CloseMemoryMap(view.mapping, view.view), err::kSuccess);
}

TEST_F(MemoryMapTest, FailuresLeaveTheOutputsAlone) {
  base::UniqueFd file = MakeFile(4096);
  struct Case {
    const char* what;
    int fd;
    const char* name;
    std::uint32_t size;
    bool read_only;
    err::Status result;
  };
  // The cases fail at different depths. With the closed descriptor the name is claimed first and
  // only the file mapping fails, so a name that was already made must not show up in the outputs
  // either.
  const Case cases[] = {
      {"page-file memory of size 0", kNoFile, "Empty", 0, false, err::kInvalidParameter},
      {"a read-only map past the file's end", file.get(), "Grow", 8192, true, err::kInvalidParameter},
      {"a closed descriptor", 987, "Closed", 0, false, err::kInvalidHandle},
      {"a name with a slash", kNoFile, "a/b", 4096, false, err::kInvalidName},
  };
  for (const Case& c : cases) {
    Mapped out;
    EXPECT_EQ(Map(c.fd, c.name, c.size, c.read_only, &out), c.result) << c.what;
    EXPECT_EQ(out.mapping, nullptr) << c.what;
    EXPECT_EQ(out.view, nullptr) << c.what;
    EXPECT_EQ(out.created, -1) << c.what;
  }
  // A missing output is refused at the start, before the name or size is looked at.
  void* view = nullptr;
  int created = 0;
  EXPECT_EQ(CreateMemoryMap(kNoFile, "NoOut", 4096, 0, nullptr, &view, &created), err::kInvalidParameter);
}

TEST_F(MemoryMapTest, CloseNeedsTheMappingAndItsOwnView) {
  Mapped a, b;
  ASSERT_EQ(Map(kNoFile, "CloseA", 4096, false, &a), err::kSuccess);
  ASSERT_EQ(Map(kNoFile, "CloseB", 4096, false, &b), err::kSuccess);
  EXPECT_EQ(CloseMemoryMap(nullptr, a.view), err::kInvalidHandle);
  EXPECT_EQ(CloseMemoryMap(a.mapping, b.view), err::kInvalidHandle);
  EXPECT_EQ(CloseMemoryMap(a.mapping, nullptr), err::kInvalidHandle);
  a.bytes()[0] = 'x';  // still mapped after the refused closes
  EXPECT_EQ(CloseMemoryMap(a.mapping, a.view), err::kSuccess);
  EXPECT_EQ(CloseMemoryMap(b.mapping, b.view), err::kSuccess);
  EXPECT_EQ(FlushMemoryMap(nullptr), err::kInvalidHandle);
}

}  // namespace
}  // namespace kestrel::eventlog
