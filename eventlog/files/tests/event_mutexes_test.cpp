/*
 * Checks the two named mutexes through the files that stand for them and through contention with a
 * child process. The parent holds the file mutex before the child starts, and one-character
 * messages then order the steps: the child reports the mutex busy, the parent lets go, the child
 * takes it.
 */
#include "files/event_mutexes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/root.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_root.h"

namespace kestrel::eventlog {
namespace {

TEST(EventMutexes, EveryAccountMayOpenThem) {
  kestrel::test::TempRoot root;
  EventMutexes mutexes;
  ASSERT_EQ(CreateEventMutexes(&mutexes), err::kSuccess);
  for (const char* name : {kSharedDataMutexName, kFileMutexName}) {
    struct stat st {};
    ASSERT_EQ(stat((root::RunDir() / "objects" / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0666u) << name;
  }
  EventMutexes again;
  EXPECT_EQ(CreateEventMutexes(&again), err::kSuccess) << "a second load opens the same mutexes";
}

TEST(EventMutexes, AHoldExcludesOtherProcessesUntilItEnds) {
  kestrel::test::TempRoot root;
  EventMutexes mutexes;
  ASSERT_EQ(CreateEventMutexes(&mutexes), err::kSuccess);
  // Kept behind a pointer so that reset() can end the hold in mid-test.
  auto hold = std::make_unique<MutexHold>(mutexes.file);
  ASSERT_EQ(hold->status(), err::kSuccess);

  kestrel::test::ChildProcess child([](kestrel::test::ChildProcess& parent) {
    obj::Mutex file;
    if (obj::Mutex::Open(kFileMutexName, &file) != err::kSuccess) return 1;
    // A zero wait returns kTimeout at once when the mutex is held, so the child cannot block here
    // before it has told the parent.
    if (file.Wait(0).status != obj::WaitStatus::kTimeout) return 2;
    parent.Tell('t');
    if (parent.Hear() != 'r') return 3;
    MutexHold mine(file);
    return mine.status() == err::kSuccess ? 0 : 4;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Hear(), 't');
  hold.reset();
  child.Tell('r');
  EXPECT_EQ(child.Join(), 0);
}

}  // namespace
}  // namespace kestrel::eventlog
