// Windows in one process, messages from another: each case forks the window's process.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/root.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_root.h"
#include "winmsg/messages.h"
#include "winmsg/window.h"

namespace kestrel::winmsg {
namespace {

using test::ChildProcess;

constexpr std::uint32_t kSplitUrl = 3026;  // VXM_SPLIT_URL
constexpr std::uint32_t kNewEvent = 3030;  // VXM_NEW_EVENT
constexpr std::uint32_t kReport = 0x8000;  // asks the child's window how many posts came in order
// Time limit handed to each SendMessage below, far above what a reply should take, so reaching it
// means the reply was lost.
constexpr std::uint32_t kPatienceMs = 10000;

// Each test drives a child through one-letter signals: the child tells 'R' once its window can be
// found, and the parent tells 'X' to let it close the window and exit.
class WinmsgProcessTest : public ::testing::Test {
 protected:
  // Forks a child that runs a window of class_name with handler until told to end.
  static std::unique_ptr<ChildProcess> StartWindow(const char* class_name, Handler handler) {
    // The lambda runs in the child, so the handler's state lives there too and the parent can
    // learn of it only through messages.
    auto child = std::make_unique<ChildProcess>([class_name, handler](ChildProcess& self) {
      std::unique_ptr<Window> window;
      if (Window::Create(class_name, std::nullopt, handler, Dispatch::kOwnThread, &window) != err::kSuccess) return 1;
      // Told only after Create has published the window, so a FindWindow in the parent that
      // follows this letter cannot come too early.
      self.Tell('R');
      // Blocks the child's main thread while the window's own thread runs the handler; on return
      // the window is destroyed in the normal way.
      self.Hear();
      return 0;
    });
    return child;
  }

  // Counts files, not windows: a published window is two entries, its socket and its record.
  static std::size_t SessionEntries() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root::SessionDir())) ++n;
    return n;
  }

  test::TempRoot root_;
};

TEST_F(WinmsgProcessTest, FoundByClassAndAnswersSendMessage) {
  auto child = StartWindow("zvn plx", [](std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
    return msg == kSplitUrl ? static_cast<std::intptr_t>(wparam) - lparam : 0;
  });
  ASSERT_TRUE(child->started());
  ASSERT_EQ(child->Hear(), 'R');

  WindowRef window;
  ASSERT_EQ(FindWindow("zvn plx", std::nullopt, &window), err::kSuccess);
  std::intptr_t result = 0;
  ASSERT_EQ(SendMessage(window, kSplitUrl, 100, 58, kPatienceMs, &result), err::kSuccess);
  EXPECT_EQ(result, 42);
  // 7 - 10 gives -3, which shows that a negative result keeps its sign on the way back.
  ASSERT_EQ(SendMessage(window, kSplitUrl, 7, 10, kPatienceMs, &result), err::kSuccess);
  EXPECT_EQ(result, -3);
  child->Tell('X');
  EXPECT_EQ(child->Join(), 0);
}

TEST_F(WinmsgProcessTest, ThousandPostsArriveInOrder) {
  constexpr std::uintptr_t kPosts = 1000;
  // The lambda is not mutable and Handler may be copied, so the counter sits behind a shared
  // pointer that every copy uses.
  auto child = StartWindow("ZVN PLXApp Class", [next = std::make_shared<std::intptr_t>(0)](
                                                   std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
    if (msg == kReport) return *next;
    // A post out of order or with a wrong parameter spoils the count for good.
    if (msg != kNewEvent || *next < 0 || wparam != static_cast<std::uintptr_t>(*next) ||
        lparam != -static_cast<std::intptr_t>(wparam)) {
      *next = -1;
    } else {
      ++*next;
    }
    return std::intptr_t{0};
  });
  ASSERT_TRUE(child->started());
  ASSERT_EQ(child->Hear(), 'R');

  WindowRef window;
  ASSERT_EQ(FindWindow("ZVN PLXApp Class", std::nullopt, &window), err::kSuccess);
  for (std::uintptr_t i = 0; i < kPosts; ++i) {
    ASSERT_EQ(PostMessage(window, kNewEvent, i, -static_cast<std::intptr_t>(i)), err::kSuccess) << i;
  }
  std::intptr_t in_order = 0;
  // The report request takes the same way as the posts and comes after them, so its answer of 1000
  // also proves that all of them were handled first.
  ASSERT_EQ(SendMessage(window, kReport, 0, 0, kPatienceMs, &in_order), err::kSuccess);
  EXPECT_EQ(in_order, static_cast<std::intptr_t>(kPosts));
  child->Tell('X');
  EXPECT_EQ(child->Join(), 0);
}

TEST_F(WinmsgProcessTest, KilledWindowIsNotFoundAndLeavesNothing) {
  auto child = StartWindow("KestrelStats", [](std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
  ASSERT_TRUE(child->started());
  ASSERT_EQ(child->Hear(), 'R');
  WindowRef window;
  ASSERT_EQ(FindWindow("KestrelStats", std::nullopt, &window), err::kSuccess);
  EXPECT_EQ(PostMessage(window, 3024, 0, 0), err::kSuccess);

  // A killed process runs no destructor, so nothing withdraws the window's two files.
  child->Kill();
  EXPECT_EQ(SessionEntries(), 2u) << "the crashed window left its socket and record";
  // Tried before the lookup below, while the socket file still exists but nothing is bound to it
  // any more.
  EXPECT_EQ(PostMessage(window, 3024, 0, 0), err::kInvalidWindowHandle);
  EXPECT_EQ(SendMessage(window, 3024, 0, 0, kPatienceMs, nullptr), err::kInvalidWindowHandle);
  WindowRef again;
  // The lookup matches the record, finds its socket dead and unlinks both files, which takes the
  // count from 2 to 0.
  EXPECT_EQ(FindWindow("KestrelStats", std::nullopt, &again), err::kInvalidWindowHandle);
  EXPECT_EQ(SessionEntries(), 0u) << "the lookup removed the leftovers";
}

TEST_F(WinmsgProcessTest, SendToAWindowThatDiesUnansweredFails) {
  // The child works on its own copy after the fork, and nothing sets it there either.
  std::atomic<bool> never = false;
  auto child = std::make_unique<ChildProcess>([&never](ChildProcess& self) {
    std::unique_ptr<Window> window;
    const auto hang = [&](std::uint32_t, std::uintptr_t, std::intptr_t) {
      self.Tell('H');
      while (!never) pause();  // ends only with the process
      return std::intptr_t{0};
    };
    if (Window::Create("zvn plx", std::nullopt, hang, Dispatch::kOwnThread, &window) != err::kSuccess) return 1;
    self.Tell('R');
    self.Hear();
    return 0;
  });
  ASSERT_TRUE(child->started());
  ASSERT_EQ(child->Hear(), 'R');
  WindowRef window;
  ASSERT_EQ(FindWindow("zvn plx", std::nullopt, &window), err::kSuccess);
  err::Status status = err::kSuccess;
  // SendMessage blocks until the window dies, so it needs a thread of its own; status is read only
  // after the join.
  std::thread sender([&] { status = SendMessage(window, kSplitUrl, 0, 0, kPatienceMs, nullptr); });
  // Waiting for 'H' makes sure the kill hits a sender that already waits for its reply, not one
  // still delivering.
  ASSERT_EQ(child->Hear(), 'H');  // the handler runs and will never answer
  child->Kill();
  sender.join();
  EXPECT_EQ(status, err::kInvalidWindowHandle);
}

}  // namespace
}  // namespace kestrel::winmsg
