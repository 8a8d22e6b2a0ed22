/*
 * Covers shared memory in both its forms: blocks found by name, and views mapped over an open file
 * descriptor. The named cases follow a block through creation, joining, closing and re-creation,
 * checking size, contents and the created flag. The file cases write a small file first, then map
 * it read-only or writable and compare the view with what the descriptor sees. All of them work
 * below a temporary root owned by the fixture.
 */
#include "objects/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/unique_fd.h"
#include "testsupport/temp_root.h"

namespace kestrel::obj {
namespace {

class SharedMemoryTest : public ::testing::Test {
 protected:
  // An empty range would pass as well, so callers check size() beforehand.
  static bool AllZero(const SharedMemory& m) {
    const auto* p = static_cast<const unsigned char*>(m.data());
    return std::all_of(p, p + m.size(), [](unsigned char c) { return c == 0; });
  }

  base::UniqueFd MakeFile(const char* name, const std::string& contents) {
    const std::string path = (root_.path() / name).string();
    // Opened for reading and writing because a writable shared mapping needs both; O_TRUNC leaves
    // exactly the given contents in the file.
    base::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // EXPECT and not ASSERT, since gtest's fatal checks cannot be used in a function that returns
    // a value.
    EXPECT_EQ(write(fd.get(), contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    return fd;
  }

  test::TempRoot root_;
};

TEST_F(SharedMemoryTest, SecondCreateSeesTheFirstsBytesAndSize) {
  SharedMemory first;
  bool created = false;
  ASSERT_EQ(SharedMemory::Create("ZVN_IP_FILTER_GUI_SHARE", 1176, Security::kDefault, &first, &created),
            err::kSuccess);
  EXPECT_TRUE(created);
  ASSERT_EQ(first.size(), 1176u);
  EXPECT_TRUE(AllZero(first));
  // Five bytes: the four letters and the terminator, which the string comparison below relies on.
  std::memcpy(first.data(), "rule", 5);

  SharedMemory second;
  // Asks for 64 bytes of a block that has 1176. The created flag is still true from the first
  // call, so it must be cleared here.
  ASSERT_EQ(SharedMemory::Create("ZVN_IP_FILTER_GUI_SHARE", 64, Security::kDefault, &second, &created),
            err::kSuccess);
  EXPECT_FALSE(created);
  EXPECT_EQ(second.size(), 1176u) << "the existing size wins";
  EXPECT_NE(second.data(), first.data()) << "a view of its own";
  EXPECT_STREQ(static_cast<const char*>(second.data()), "rule");

  SharedMemory opened;
  ASSERT_EQ(SharedMemory::Open("ZVN_IP_FILTER_GUI_SHARE", &opened), err::kSuccess);
  // Index 1175 is the last of the 1176 bytes; the write through the third view must show in the
  // first.
  static_cast<char*>(opened.data())[1175] = 'z';
  EXPECT_EQ(static_cast<const char*>(first.data())[1175], 'z');
}

TEST_F(SharedMemoryTest, MemoryMadeAgainAfterTheLastCloseIsZero) {
  SharedMemory memory;
  ASSERT_EQ(SharedMemory::Create("FragMap", 4096, Security::kAllAccess, &memory), err::kSuccess);
  // A non-zero fill makes any bytes carried over into the next block visible. The new size, 8192
  // instead of 4096, does the same for the size.
  std::memset(memory.data(), 0xAB, memory.size());
  memory.Close();
  EXPECT_FALSE(memory.valid());
  EXPECT_EQ(SharedMemory::Open("FragMap", &memory), err::kFileNotFound);

  bool created = false;
  ASSERT_EQ(SharedMemory::Create("FragMap", 8192, Security::kAllAccess, &memory, &created), err::kSuccess);
  EXPECT_TRUE(created);
  EXPECT_EQ(memory.size(), 8192u);
  EXPECT_TRUE(AllZero(memory));
}

TEST_F(SharedMemoryTest, ZeroSizeIsRefused) {
  SharedMemory memory;
  EXPECT_EQ(SharedMemory::Create("Empty", 0, Security::kDefault, &memory), err::kInvalidParameter);
  EXPECT_EQ(memory.Flush(), err::kInvalidHandle);
}

TEST_F(SharedMemoryTest, FileMappingShowsAndWritesTheFile) {
  base::UniqueFd fd = MakeFile("vexsys.rel", "event file head");
  SharedMemory read_only;
  // A length of 0 maps the whole file, here the 15 characters written above.
  ASSERT_EQ(SharedMemory::MapFile(fd.get(), 0, false, &read_only), err::kSuccess);
  ASSERT_EQ(read_only.size(), 15u);
  EXPECT_EQ(std::string(static_cast<const char*>(read_only.data()), 15), "event file head");

  SharedMemory writable;
  ASSERT_EQ(SharedMemory::MapFile(fd.get(), 0, true, &writable), err::kSuccess);
  std::memcpy(writable.data(), "EVENT", 5);
  EXPECT_EQ(writable.Flush(), err::kSuccess);
  // Six zeroed bytes for five read, so the text stays terminated.
  char back[6] = {};
  ASSERT_EQ(pread(fd.get(), back, 5, 0), 5);
  EXPECT_STREQ(back, "EVENT");
  EXPECT_EQ(std::string(static_cast<const char*>(read_only.data()), 5), "EVENT") << "both views are shared";
}

TEST_F(SharedMemoryTest, FileMappingBeyondTheEnd) {
  base::UniqueFd fd = MakeFile("vexfw.rel", "abc");
  SharedMemory memory;
  // The file has 3 bytes. A read-only mapping may not extend it to 4096, while the writable one on
  // the next line does.
  EXPECT_EQ(SharedMemory::MapFile(fd.get(), 4096, false, &memory), err::kInvalidParameter);
  ASSERT_EQ(SharedMemory::MapFile(fd.get(), 4096, true, &memory), err::kSuccess);
  EXPECT_EQ(lseek(fd.get(), 0, SEEK_END), 4096) << "a writable mapping grows the file";
  EXPECT_EQ(static_cast<const char*>(memory.data())[4095], 0);

  base::UniqueFd empty = MakeFile("vextcp.rel", "");
  // Length 0 means the size of the file, which is also 0 here, so there is nothing to map.
  EXPECT_EQ(SharedMemory::MapFile(empty.get(), 0, true, &memory), err::kInvalidParameter);
  EXPECT_EQ(SharedMemory::MapFile(-1, 0, true, &memory), err::kInvalidHandle);
}

}  // namespace
}  // namespace kestrel::obj
