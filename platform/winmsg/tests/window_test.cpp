/*
 * Exercises windows from creation to closing in a temporary root: lookup, posting, sending, a full
 * queue, bad datagrams and refused arguments. A kCaller window runs its handler when the test
 * calls DispatchPending, or when the test's thread sends to it directly; the recorder notes what
 * arrives. Tests that need a waiting sender therefore send from a second thread, and join it
 * before reading the status it wrote.
 */
#include "winmsg/window.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/root.h"
#include "base/unique_fd.h"
#include "testsupport/temp_root.h"
#include "winmsg/messages.h"

namespace kestrel::winmsg {
namespace {

struct Received {
  std::uint32_t msg;
  std::uintptr_t wparam;
  std::intptr_t lparam;
  bool operator==(const Received&) const = default;
};

// Tests hold their windows as locals, so these are destroyed before root_ removes the folder and
// before received_, which the handlers write to.
class WindowTest : public ::testing::Test {
 protected:
  // A window dispatched by the test's thread that records what it receives.
  std::unique_ptr<Window> MakeRecorder(std::string_view class_name, std::optional<std::string_view> title = {}) {
    std::unique_ptr<Window> window;
    EXPECT_EQ(Window::Create(
                  class_name, title,
                  [this](std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
                    received_.push_back({msg, wparam, lparam});
                    // Mixes message and lparam into the result, so that a reply can be told from a
                    // default: 2024 with lparam 5 gives 2029.
                    return static_cast<std::intptr_t>(msg) + lparam;
                  },
                  Dispatch::kCaller, &window),
              err::kSuccess);
    return window;
  }

  static bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

  // Blocks until fd is readable.
  static void AwaitReadable(int fd) {
    // Waits without limit, since messages reach the queue on the reader thread in their own time.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, -1), 1);
  }

  test::TempRoot root_;
  std::vector<Received> received_;
};

struct FindCase {
  const char* name;
  const char* class_name;
  std::optional<const char*> title;
  int expected;  // index of the window found, -1 for none
};

// Lets gtest name the case in its messages instead of dumping the struct's bytes.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class FindWindowTest : public WindowTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindWindowTest, ByClassAndTitle) {
  const FindCase& c = GetParam();
  // The order matters: FindCase::expected indexes this array, 0 for the titled window and 1 for
  // the untitled one.
  std::unique_ptr<Window> windows[] = {MakeRecorder("ZVN PLXApp Class", "Kestrel"),
                                       MakeRecorder("KestrelStats", std::nullopt)};
  WindowRef found;
  // Keeps a missing title apart from an empty one: nullopt matches whatever title, while "" asks
  // for a window without one.
  const std::optional<std::string_view> title = c.title ? std::optional<std::string_view>(*c.title) : std::nullopt;
  const err::Status status = FindWindow(c.class_name, title, &found);
  if (c.expected < 0) {
    EXPECT_EQ(status, err::kInvalidWindowHandle);
    EXPECT_FALSE(found.valid());
  } else {
    ASSERT_EQ(status, err::kSuccess);
    EXPECT_EQ(found, windows[c.expected]->ref());
  }
}

// Titles compare whole and without case, so KESTREL matches Kestrel but Kestrel Settings does not;
// a class prefix finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Queries, FindWindowTest,
    ::testing::Values(FindCase{"ClassOnly", "ZVN PLXApp Class", std::nullopt, 0},
                      FindCase{"OtherCase", "zvn plxapp class", std::nullopt, 0},
                      FindCase{"ClassAndTitle", "ZVN PLXApp Class", "KESTREL", 0},
                      FindCase{"WrongTitle", "ZVN PLXApp Class", "Kestrel Settings", -1},
                      FindCase{"UntitledByEmptyTitle", "KestrelStats", "", 1},
                      FindCase{"PrefixOfClass", "ZVN PLXApp", std::nullopt, -1},
                      FindCase{"Unknown", "zvn plx", std::nullopt, -1}),
    [](const auto& info) { return info.param.name; });

TEST_F(WindowTest, PostedMessagesWaitForDispatchInOrder) {
  std::unique_ptr<Window> window = MakeRecorder("ZVN PLXApp Class");
  ASSERT_TRUE(window);
  EXPECT_FALSE(Readable(window->fd()));
  ASSERT_EQ(PostMessage(window->ref(), 3027, 0, 0), err::kSuccess);
  ASSERT_EQ(PostMessage(window->ref(), 3029, 1, -1), err::kSuccess);
  // The extreme values show that both arguments keep their full width and the sign on the way.
  ASSERT_EQ(PostMessage(window->ref(), 3030, UINTPTR_MAX, INTPTR_MIN), err::kSuccess);
  EXPECT_TRUE(received_.empty()) << "nothing runs before DispatchPending";

  std::size_t dispatched = 0;
  while (dispatched < 3) {
    AwaitReadable(window->fd());
    // A batch holds whatever has arrived so far, perhaps one message or all three, hence the
    // running total.
    dispatched += window->DispatchPending();
  }
  EXPECT_EQ(dispatched, 3u);
  const std::vector<Received> expected = {{3027, 0, 0}, {3029, 1, -1}, {3030, UINTPTR_MAX, INTPTR_MIN}};
  EXPECT_EQ(received_, expected);
  EXPECT_FALSE(Readable(window->fd()));
}

TEST_F(WindowTest, SendMessageReturnsTheReplyOfAnOwnThreadWindow) {
  std::unique_ptr<Window> window;
  std::thread::id handler_thread;
  ASSERT_EQ(Window::Create(
                "zvn plx", std::nullopt,
                [&](std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
                  handler_thread = std::this_thread::get_id();
                  // 4 * 10 + 2 = 42 needs both arguments in their right places; another message
                  // would give -1.
                  return msg == 3026 ? static_cast<std::intptr_t>(wparam) * 10 + lparam : -1;
                },
                Dispatch::kOwnThread, &window),
            err::kSuccess);
  // A window with its own thread offers the caller no descriptor to poll.
  EXPECT_EQ(window->fd(), -1);
  std::intptr_t result = 0;
  ASSERT_EQ(SendMessage(window->ref(), 3026, 4, 2, kInfinite, &result), err::kSuccess);
  EXPECT_EQ(result, 42);
  EXPECT_NE(handler_thread, std::this_thread::get_id());
  EXPECT_NE(handler_thread, std::thread::id());
}

TEST_F(WindowTest, SendMessageFromTheDispatchingThreadCallsTheHandlerDirectly) {
  std::unique_ptr<Window> window = MakeRecorder("ZVN PLXApp Class");
  ASSERT_TRUE(window);
  std::intptr_t result = 0;
  // With no time limit and nobody else to dispatch, this returns because the handler is called in
  // place.
  ASSERT_EQ(SendMessage(window->ref(), 2024, 0, 5, kInfinite, &result), err::kSuccess);
  EXPECT_EQ(result, 2029);
  EXPECT_EQ(received_, (std::vector<Received>{{2024, 0, 5}}));
}

TEST_F(WindowTest, SendMessageRunsOutWhenNobodyDispatches) {
  std::unique_ptr<Window> window = MakeRecorder("ZVN PLXApp Class");
  ASSERT_TRUE(window);
  err::Status status = err::kSuccess;
  // Sent from another thread, as this one would reach the handler directly; the join makes status
  // ready to read.
  std::thread([&] { status = SendMessage(window->ref(), 3026, 0, 0, 30, nullptr); }).join();
  EXPECT_EQ(status, err::kTimeout);
}

TEST_F(WindowTest, SenderLearnsAtOnceWhenTheWindowClosesUnanswered) {
  std::unique_ptr<Window> window = MakeRecorder("ZVN PLXApp Class");
  ASSERT_TRUE(window);
  // A copy for the sender, which may still use it after the window is gone.
  const WindowRef ref = window->ref();
  err::Status status = err::kSuccess;
  std::thread sender([&] { status = SendMessage(ref, 3026, 0, 0, 10000, nullptr); });
  AwaitReadable(window->fd());  // the request is queued, unanswered
  window.reset();
  sender.join();
  // The queued request is dropped with its reply end, so the sender sees that end close rather
  // than waiting out its 10000 ms.
  EXPECT_EQ(status, err::kInvalidWindowHandle);
  EXPECT_TRUE(received_.empty());
}

TEST_F(WindowTest, ClosedOrMissingWindowIsNotFound) {
  std::unique_ptr<Window> window = MakeRecorder("KestrelStats");
  ASSERT_TRUE(window);
  const WindowRef ref = window->ref();
  window.reset();
  WindowRef found;
  EXPECT_EQ(FindWindow("KestrelStats", std::nullopt, &found), err::kInvalidWindowHandle);
  EXPECT_EQ(PostMessage(ref, 3024, 0, 0), err::kInvalidWindowHandle);
  // kInfinite does not hang here: delivery fails before there is a reply to wait for.
  EXPECT_EQ(SendMessage(ref, 3024, 0, 0, kInfinite, nullptr), err::kInvalidWindowHandle);
  EXPECT_EQ(PostMessage(WindowRef{}, 3024, 0, 0), err::kInvalidWindowHandle);
  EXPECT_TRUE(std::filesystem::is_empty(root::SessionDir())) << "a closed window leaves nothing behind";
}

TEST_F(WindowTest, FullQueueFailsThePostInsteadOfBlocking) {
  std::unique_ptr<Window> window = MakeRecorder("ZVN PLXApp Class");
  ASSERT_TRUE(window);
  err::Status status = err::kSuccess;
  // Doubles as each message's wparam, so the order can be checked when they are taken out.
  std::uintptr_t posted = 0;
  while ((status = PostMessage(window->ref(), 3030, posted, 0)) == err::kSuccess) ++posted;
  EXPECT_EQ(status, err::kNotEnoughQuota);
  // At least, not exactly: messages can also sit in the socket while the full queue holds the
  // reader back.
  EXPECT_GE(posted, detail::MessageQueue::kLimit);

  while (received_.size() < posted) {
    AwaitReadable(window->fd());
    window->DispatchPending();
  }
  ASSERT_EQ(received_.size(), posted);
  for (std::uintptr_t i = 0; i < posted; ++i) ASSERT_EQ(received_[i].wparam, i);
  EXPECT_EQ(PostMessage(window->ref(), 3030, 0, 0), err::kSuccess) << "room again";
}

TEST_F(WindowTest, MalformedDatagramsAreDropped) {
  std::unique_ptr<Window> window = MakeRecorder("ZVN PLXApp Class");
  ASSERT_TRUE(window);
  base::UniqueFd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, window->ref().address.c_str());
  ASSERT_EQ(connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  // Five bytes with the closing zero, too short for a whole message.
  const char short_datagram[] = "KWM1";
  std::uint32_t bad_magic[8] = {0x12345678, 0, 3024};
  // Asks for a reply, yet send passes no descriptor to answer on.
  std::uint32_t reply_without_fd[8] = {0x314D574B, 1, 3024};
  ASSERT_GT(send(sock.get(), short_datagram, sizeof(short_datagram), 0), 0);
  ASSERT_GT(send(sock.get(), bad_magic, sizeof(bad_magic), 0), 0);
  ASSERT_GT(send(sock.get(), reply_without_fd, sizeof(reply_without_fd), 0), 0);
  // Sent last: datagrams keep their order, so once it arrives the bad ones have been read and
  // dropped.
  ASSERT_EQ(PostMessage(window->ref(), 3027, 7, 8), err::kSuccess);

  while (received_.empty()) {
    AwaitReadable(window->fd());
    window->DispatchPending();
  }
  EXPECT_EQ(received_, (std::vector<Received>{{3027, 7, 8}}));
}

TEST_F(WindowTest, BadClassOrTitleIsRefused) {
  const auto noop = [](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; };
  const std::string too_long(kMaxClassName + 1, 'c');
  // The length of 3 keeps the zero byte; without it the string would stop after the a.
  const std::string with_nul("a\0b", 3);
  std::unique_ptr<Window> window;
  EXPECT_EQ(Window::Create("", std::nullopt, noop, Dispatch::kCaller, &window), err::kInvalidParameter);
  EXPECT_EQ(Window::Create(too_long, std::nullopt, noop, Dispatch::kCaller, &window), err::kInvalidParameter);
  EXPECT_EQ(Window::Create(with_nul, std::nullopt, noop, Dispatch::kCaller, &window), err::kInvalidParameter);
  EXPECT_EQ(Window::Create("zvn plx", with_nul, noop, Dispatch::kCaller, &window), err::kInvalidParameter);
  EXPECT_EQ(Window::Create("zvn plx", std::nullopt, Handler(), Dispatch::kCaller, &window), err::kInvalidParameter);
  EXPECT_FALSE(window);
  WindowRef found;
  EXPECT_EQ(FindWindow("", std::nullopt, &found), err::kInvalidParameter);
}

TEST_F(WindowTest, SessionFolderIsMadePrivate) {
  ASSERT_EQ(mkdir(root::SessionDir().c_str(), 0777), 0);
  // mkdir's mode is cut by the umask, so chmod sets a definite 0755 that window creation must
  // tighten to 0700.
  ASSERT_EQ(chmod(root::SessionDir().c_str(), 0755), 0);
  std::unique_ptr<Window> window = MakeRecorder("zvn plx");
  ASSERT_TRUE(window);
  struct stat st;
  ASSERT_EQ(stat(root::SessionDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace kestrel::winmsg
