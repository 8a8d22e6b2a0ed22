/*
 * Pins down the rules for object names across mutexes, events and shared memory: which names are
 * refused, that a name held by one kind blocks the others, when a name is free again, and what
 * mode its file gets. Fixtures own a temporary root, and the cases look at the files under the run
 * directory wherever a returned status alone would prove too little. The bad names and the file
 * modes are parameter tables; the remaining cases are single scenarios that keep several handles
 * open side by side.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/root.h"
#include "objects/event.h"
#include "objects/mutex.h"
#include "objects/shared_memory.h"
#include "testsupport/temp_root.h"

namespace kestrel::obj {
namespace {

class ObjectNamesTest : public ::testing::Test {
 protected:
  // Holds only while each named object is backed by a file of exactly that name in the objects
  // directory; the lifetime and mode tests depend on it.
  static std::filesystem::path FileOf(const std::string& name) { return root::RunDir() / "objects" / name; }

  test::TempRoot root_;
};

struct BadName {
  const char* label;
  // A std::string and not a C string, because one case carries a zero byte in the middle.
  std::string name;
};

// gtest finds this by argument-dependent lookup. It prints the label, as the name itself may be
// 256 characters long or hold a zero byte.
void PrintTo(const BadName& c, std::ostream* os) { *os << c.label; }

class BadNameTest : public ObjectNamesTest, public ::testing::WithParamInterface<BadName> {};

TEST_P(BadNameTest, EveryKindRefusesIt) {
  const std::string& name = GetParam().name;
  Mutex mutex;
  Event event;
  SharedMemory memory;
  EXPECT_EQ(Mutex::Create(name, false, Security::kDefault, &mutex), err::kInvalidName);
  EXPECT_EQ(Event::Create(name, false, false, Security::kDefault, &event), err::kInvalidName);
  EXPECT_EQ(SharedMemory::Create(name, 64, Security::kDefault, &memory), err::kInvalidName);
  EXPECT_EQ(Mutex::Open(name, &mutex), err::kInvalidName);
  EXPECT_EQ(Event::Open(name, &event), err::kInvalidName);
  EXPECT_EQ(SharedMemory::Open(name, &memory), err::kInvalidName);
  // Taken relative to the objects directory, "../escaped" would land here, so this catches a name
  // that was refused only after something had been created.
  EXPECT_FALSE(std::filesystem::exists(root::RunDir() / "escaped"));
}

// 256 characters is one more than the longest name accepted further down. The explicit length 10
// keeps all of "nul", the zero byte and "inside"; without it the string would stop at "nul".
INSTANTIATE_TEST_SUITE_P(Names, BadNameTest,
                         ::testing::Values(BadName{"Slash", "a/b"}, BadName{"Parent", "../escaped"},
                                           BadName{"Absolute", "/abs"}, BadName{"Dot", "."}, BadName{"DotDot", ".."},
                                           BadName{"TooLong", std::string(256, 'x')},
                                           BadName{"Nul", std::string("nul\0inside", 10)}),
                         [](const auto& info) { return info.param.label; });

TEST_F(ObjectNamesTest, OpenOfEmptyNameIsRefused) {
  Mutex mutex;
  EXPECT_EQ(Mutex::Open("", &mutex), err::kInvalidName);
}

TEST_F(ObjectNamesTest, NamesMayHoldSpacesBackslashesAndText) {
  const std::string names[] = {"Global\\VexEventFileMutex", "zvn plx", "Событие", std::string(255, 'n')};
  // Both handles go out of scope on each pass, so no name is still held when the next is tried.
  for (const std::string& name : names) {
    Mutex a;
    Mutex b;
    ASSERT_EQ(Mutex::Create(name, false, Security::kDefault, &a), err::kSuccess) << name;
    EXPECT_EQ(Mutex::Open(name, &b), err::kSuccess) << name;
  }
}

// One namespace for every kind: a name taken by one kind fails for the others.
TEST_F(ObjectNamesTest, NameOfAnotherKindIsInvalidHandle) {
  Mutex mutex;
  Event event;
  SharedMemory memory;
  ASSERT_EQ(Mutex::Create("AMutex", false, Security::kDefault, &mutex), err::kSuccess);
  ASSERT_EQ(Event::Create("AnEvent", false, false, Security::kDefault, &event), err::kSuccess);
  ASSERT_EQ(SharedMemory::Create("FragMap", 4096, Security::kDefault, &memory), err::kSuccess);

  // Fresh handles receive the failing calls, so the check at the end can show that a refused
  // Create or Open leaves its target empty.
  Mutex m;
  Event e;
  SharedMemory s;
  EXPECT_EQ(Mutex::Create("AnEvent", false, Security::kDefault, &m), err::kInvalidHandle);
  EXPECT_EQ(Mutex::Open("FragMap", &m), err::kInvalidHandle);
  EXPECT_EQ(Event::Create("FragMap", false, false, Security::kDefault, &e), err::kInvalidHandle);
  EXPECT_EQ(Event::Open("AMutex", &e), err::kInvalidHandle);
  EXPECT_EQ(SharedMemory::Create("AMutex", 64, Security::kDefault, &s), err::kInvalidHandle);
  EXPECT_EQ(SharedMemory::Open("AnEvent", &s), err::kInvalidHandle);
  EXPECT_FALSE(m.valid() || e.valid() || s.valid());
}

TEST_F(ObjectNamesTest, ObjectEndsWithItsLastHandle) {
  Event never;
  EXPECT_EQ(Event::Open("VexThreadExitEvent", &never), err::kFileNotFound);

  Event first;
  ASSERT_EQ(Event::Create("VexThreadExitEvent", true, true, Security::kDefault, &first), err::kSuccess);
  Event second;
  ASSERT_EQ(Event::Open("VexThreadExitEvent", &second), err::kSuccess);
  first.Close();
  // The event is manual-reset and starts set, so this wait does not clear it. The time-out seen at
  // the end can therefore only come from a new event.
  EXPECT_EQ(second.Wait(0).status, WaitStatus::kSignaled) << "still held by the second handle";
  second.Close();
  EXPECT_FALSE(std::filesystem::exists(FileOf("VexThreadExitEvent")));
  EXPECT_EQ(Event::Open("VexThreadExitEvent", &never), err::kFileNotFound);

  // Starts as true so that the false expected below must have been written by Create.
  bool existed = true;
  ASSERT_EQ(Event::Create("VexThreadExitEvent", true, false, Security::kDefault, &first, &existed), err::kSuccess);
  EXPECT_FALSE(existed);
  EXPECT_EQ(first.Wait(0).status, WaitStatus::kTimeout) << "a fresh event, not the old set one";
}

struct ModeCase {
  Security security;
  mode_t mode;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << std::oct << c.mode; }

class ObjectModeTest : public ObjectNamesTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ObjectModeTest, FileModeFollowsSecurityWhateverTheUmask) {
  const ModeCase& c = GetParam();
  // A umask of 0777 strips every permission bit from newly created files, so the expected modes
  // appear only if they are set explicitly afterwards.
  const mode_t old_umask = umask(0777);
  Mutex mutex;
  Event event;
  SharedMemory memory;
  const err::Status created[] = {Mutex::Create("M", false, c.security, &mutex),
                                 Event::Create("E", false, false, c.security, &event),
                                 SharedMemory::Create("S", 64, c.security, &memory)};
  // The umask belongs to the whole process and a failed ASSERT returns at once, so it is restored
  // before the first status is checked.
  umask(old_umask);
  for (err::Status s : created) ASSERT_EQ(s, err::kSuccess);
  for (const char* name : {"M", "E", "S"}) {
    struct stat st;
    ASSERT_EQ(stat(FileOf(name).c_str(), &st), 0);
    // The mask 07777 also covers the set-id and sticky bits, so a stray one fails the comparison.
    EXPECT_EQ(st.st_mode & 07777, c.mode) << name;
  }
  struct stat dir;
  ASSERT_EQ(stat((root::RunDir() / "objects").c_str(), &dir), 0);
  // World-writable with the sticky bit: every account can add objects, but an ordinary account
  // cannot remove files that belong to another.
  EXPECT_EQ(dir.st_mode & 07777, 01777u);
}

INSTANTIATE_TEST_SUITE_P(Securities, ObjectModeTest,
                         ::testing::Values(ModeCase{Security::kDefault, 0600}, ModeCase{Security::kAllAccess, 0666}),
                         [](const auto& info) {
                           return info.param.security == Security::kAllAccess ? "AllAccess" : "Default";
                         });

}  // namespace
}  // namespace kestrel::obj
