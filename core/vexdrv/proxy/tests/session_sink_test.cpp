#include "vexdrv/proxy/session_sink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace kestrel::vexdrv::proxy {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `size` bytes that differ from their neighbours, starting at `seed`.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((seed + i * 7) % 251);
  return text;
}

// A block of `capacity` bytes of which `text` is used.
OwnedBytes Block(const std::string& text, std::size_t capacity) {
  OwnedBytes block(capacity);
  const std::size_t used = std::min(text.size(), capacity);
  std::copy_n(text.data(), used, block.data());
  block.resize(used);
  return block;
}

struct SocketPair {
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    writer.Reset(fds[0]);
    reader.Reset(fds[1]);
  }
  // Everything readable now.
  std::string Drain() {
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::recv(reader.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  base::UniqueFd writer;
  base::UniqueFd reader;
};

TEST(OwnedBytes, AMovedBlockLeavesNoRoomBehind) {
  OwnedBytes block = Block("abc", 64);
  OwnedBytes taken = std::move(block);
  EXPECT_EQ(block.size(), 0u);
  EXPECT_EQ(block.capacity(), 0u);
  EXPECT_EQ(block.data(), nullptr);
  ASSERT_EQ(taken.capacity(), 64u);
  EXPECT_EQ(std::string(taken.span().begin(), taken.span().end()), "abc");

  block = std::move(taken);
  EXPECT_EQ(taken.capacity(), 0u);
  EXPECT_EQ(block.size(), 3u);
  // The bytes in use never exceed the room.
  block.resize(100);
  EXPECT_EQ(block.size(), 64u);
}

// Every mix of copied bytes, whole blocks and blocks too short to be kept
// leaves the buffer in the order it went in, however the socket takes it.
TEST(OutBuffer, BytesLeaveInTheOrderTheyCameWhateverTheirForm) {
  enum class Form { kCopied, kWhole, kShort };
  struct Piece {
    Form form;
    std::size_t size;
  };
  const std::vector<std::vector<Piece>> cases = {
      {{Form::kCopied, 10}, {Form::kCopied, 20000}, {Form::kCopied, 5}},
      {{Form::kWhole, 60000}, {Form::kCopied, 100}, {Form::kWhole, 65536}, {Form::kShort, 30}},
      {{Form::kShort, 1}, {Form::kShort, 15000}, {Form::kWhole, 20000}, {Form::kCopied, 0}, {Form::kShort, 7}},
      // More blocks than one gathering write takes.
      std::vector<Piece>(150, {Form::kWhole, 1000}),
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    SocketPair pair;
    OutBuffer out;
    std::string expected;
    unsigned seed = 0;
    for (const Piece& piece : cases[c]) {
      const std::string text = Pattern(piece.size, ++seed);
      expected += text;
      if (piece.form == Form::kCopied)
        out.Append(Bytes(text));
      else
        out.Append(Block(text, piece.form == Form::kWhole ? std::max<std::size_t>(text.size(), 1) : 64 * 1024));
    }
    EXPECT_EQ(out.size(), expected.size());
    std::string arrived;
    while (out.size() > 0) {
      ASSERT_TRUE(out.WriteTo(pair.writer.get()));
      arrived += pair.Drain();
    }
    EXPECT_TRUE(arrived == expected);
  }
}

// A socket that takes only part of what waits: the rest stays, counted, and
// goes out on later writes from where the last one stopped.
TEST(OutBuffer, APartialWriteResumesWhereTheSocketStopped) {
  SocketPair pair;
  const int small = 4096;
  ASSERT_EQ(setsockopt(pair.writer.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  OutBuffer out;
  std::string expected;
  for (unsigned i = 0; i < 20; ++i) {
    const std::string text = Pattern(30000 + i * 101, i);
    expected += text;
    if (i % 2)
      out.Append(Block(text, text.size()));
    else
      out.Append(Bytes(text));
  }
  ASSERT_TRUE(out.WriteTo(pair.writer.get()));
  std::string arrived = pair.Drain();
  ASSERT_LT(arrived.size(), expected.size());
  EXPECT_EQ(out.size(), expected.size() - arrived.size());
  while (out.size() > 0) {
    ASSERT_TRUE(out.WriteTo(pair.writer.get()));
    arrived += pair.Drain();
  }
  EXPECT_TRUE(arrived == expected);
}

TEST(OutBuffer, AnswersWhetherItWasEmptyAndFailsOnAClosedPeer) {
  SocketPair pair;
  OutBuffer out;
  EXPECT_TRUE(out.Append(Bytes("first")));
  EXPECT_FALSE(out.Append(Block("second", 8)));
  EXPECT_FALSE(out.Append(Bytes("third")));
  ASSERT_TRUE(out.WriteTo(pair.writer.get()));
  EXPECT_EQ(pair.Drain(), "firstsecondthird");
  EXPECT_TRUE(out.Append(Block("again", 5)));

  pair.reader.Reset();
  EXPECT_FALSE(out.WriteTo(pair.writer.get()));
}

// The loop is woken when a buffer gets its first bytes, not for every block
// that follows while it still holds some; a detached sink takes nothing.
TEST(SessionSink, WakesTheLoopOnlyWhenABufferStopsBeingEmpty) {
  auto to_client = std::make_shared<OutBuffer>();
  auto to_server = std::make_shared<OutBuffer>();
  int wakes = 0;
  SessionSink sink(to_client, to_server, [&] { ++wakes; });
  SocketPair pair;

  sink.ToApplication(Bytes("one"));
  sink.PassToApplication(Block("two", 3));
  sink.ReplyToApplication(Bytes("three"));
  EXPECT_EQ(wakes, 1);
  sink.ToNetwork(Bytes("request"));
  EXPECT_EQ(wakes, 2);

  ASSERT_TRUE(to_client->WriteTo(pair.writer.get()));
  EXPECT_EQ(pair.Drain(), "onetwothree");
  sink.PassToApplication(Block("four", 4));
  EXPECT_EQ(wakes, 3);

  sink.Detach();
  sink.PassToApplication(Block("five", 4));
  sink.ToNetwork(Bytes("more"));
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(to_client->size(), 4u);
  EXPECT_EQ(to_server->size(), 7u);
}

}  // namespace
}  // namespace kestrel::vexdrv::proxy
