/*
 * Checks how BuildLogFilePath joins the installation folder from the machine settings with a file
 * name. Each case stores a folder, builds into a local buffer and compares both text and status.
 * The folders need not exist, as only the text of the path is tested.
 */
#include "files/log_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files_fixture.h"
#include "settings/settings.h"

namespace kestrel::eventlog::test {
namespace {

class LogPathTest : public FilesTest {
 protected:
  static std::string Built(const char* file_name, err::Status* status, std::size_t size = kLogPathBuffer) {
    // The marker text shows whether a failed call wrote to the buffer. A size passed in must not
    // exceed these 1024 bytes, because it is handed on as the length of this array.
    char buffer[1024] = "untouched";
    *status = BuildLogFilePath(file_name, buffer, size);
    return buffer;
  }
};

TEST_F(LogPathTest, JoinsTheInstallationFolderAndTheFileName) {
  // Read before the loop because a relative folder is expected to resolve against the current
  // directory, whereas an empty one gives a path directly under the root.
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    const char* what;
    std::string folder;
    std::string expected;
  };
  const Case cases[] = {
      {"no trailing slash", "/var/kestrel", "/var/kestrel/vexsys.rel"},
      {"a trailing slash", "/var/kestrel/", "/var/kestrel/vexsys.rel"},
      {"dot segments", "/var/./kestrel/../logs", "/var/logs/vexsys.rel"},
      {"a relative folder", "logs/here", cwd + "/logs/here/vexsys.rel"},
      {"an empty folder", "", "/vexsys.rel"},
  };
  for (const Case& c : cases) {
    SetInstallationPath(c.folder);
    err::Status status = 0;
    EXPECT_EQ(Built("vexsys.rel", &status), c.expected) << c.what;
    EXPECT_EQ(status, err::kSuccess) << c.what;
  }
  ASSERT_TRUE(settings::SettingsDeleteValue(settings::ScopeMachine, "Installation Info", "Path"));
  err::Status status = 0;
  EXPECT_EQ(Built("vexfw.rel", &status), "/vexfw.rel") << "a missing folder counts as empty";
  EXPECT_EQ(status, err::kSuccess);
}

TEST_F(LogPathTest, LengthAndBufferLimits) {
  const std::string name = "vextdi.rel";
  // A folder that makes folder + "/" + name exactly `length` bytes.
  auto folder_for = [&](std::size_t length) { return "/" + std::string(length - 2 - name.size(), 'd'); };
  // For a length of 100 the folder is a slash and 88 letters, 89 bytes, and the slash and the
  // 10-byte name complete it. The length excludes the terminating null, so a buffer of 100 is too
  // small and 101 is enough. 259 is the longest path accepted; 260 fails with kLogPathTooLong even
  // when the buffer has room for it.
  struct Case {
    std::size_t length;
    std::size_t buffer;
    err::Status result;
  };
  const Case cases[] = {
      {259, 260, err::kSuccess},    {260, 300, kLogPathTooLong},   {400, 1024, kLogPathTooLong},
      {100, 100, err::kNotEnoughMemory}, {100, 101, err::kSuccess}, {30, 0, err::kNotEnoughMemory},
  };
  for (const Case& c : cases) {
    const std::string folder = folder_for(c.length);
    SetInstallationPath(folder);
    err::Status status = 0;
    const std::string built = Built(name.c_str(), &status, c.buffer);
    EXPECT_EQ(status, c.result) << c.length << " bytes into " << c.buffer;
    EXPECT_EQ(built, c.result == err::kSuccess ? folder + "/" + name : "untouched") << c.length;
  }
}

TEST_F(LogPathTest, OnlyPlainFileNames) {
  // Any slash is refused, not just a leading one, and so are the two dot names; a name that merely
  // begins with dots passes, as the last check shows.
  for (const char* name : {"", ".", "..", "../vexsys.rel", "sub/vexsys.rel", "/etc/passwd"}) {
    err::Status status = 0;
    EXPECT_EQ(Built(name, &status), "untouched") << name;
    EXPECT_EQ(status, err::kInvalidName) << name;
  }
  err::Status status = 0;
  Built(nullptr, &status);
  EXPECT_EQ(status, err::kInvalidName);
  EXPECT_EQ(Built("..vex.rel", &status), root_.path().string() + "/..vex.rel") << "dots inside a name are fine";
}

}  // namespace
}  // namespace kestrel::eventlog::test
