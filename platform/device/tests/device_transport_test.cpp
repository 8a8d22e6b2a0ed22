/*
 * Runs a real DeviceServer on a socket and checks what a client sees: answers, limits, broken
 * streams, concurrency and restarts. DeviceConnection is the ordinary client, and its result tells
 * an answered request, even a failed one, from a connection that broke. RawSocket sends malformed
 * or pipelined bytes, and HalfAnsweringDevice stands in for the server where the answer itself
 * must break. The fixture starts the server before each DeviceTest body, so a test that needs
 * another handler registers it while the server is running.
 */
#include <gtest/gtest.h>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "device/device_connection.h"
#include "device/tests/device_fixture.h"
#include "device/wire_format.h"

namespace kestrel::device::test {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct RoundTrip {
  const char* name;
  std::uint32_t code;
  std::string input;          // empty: the inline value travels instead
  std::uint64_t inline_value;
  std::uint32_t output_size;
  bool success;
  std::uint32_t returned;
  std::string output;  // the caller's buffer afterwards (it starts as 'U's)
  err::Status error;   // last_error() afterwards
};

// Runs every case over one connection, so a failed request that left bytes unread or closed the
// stream would spoil the cases after it.
TEST_F(DeviceTest, RequestsRoundTripOnOneConnection) {
  // A success carries back the whole output size, not just the returned count: "hello" into 8
  // bytes returns 5, and the last three U's become zeros. The inline value comes out with 0x88
  // first because the handler copies the integer in the machine's little-endian order.
  const RoundTrip cases[] = {
      {"input bytes", kEcho, "hello", 0, 8, true, 5, std::string("hello\0\0\0", 8), err::kSuccess},
      {"inline value", kEcho, "", 0x1122334455667788ull, 8, true, 8, "\x88\x77\x66\x55\x44\x33\x22\x11",
       err::kSuccess},
      {"null input pointer", kEcho, "", 0, 8, true, 8, std::string(8, '\0'), err::kSuccess},
      {"output cut to its size", kEcho, "abcdef", 0, 3, true, 3, "abc", err::kSuccess},
      {"no output", kEcho, "abc", 0, 0, true, 0, "", err::kSuccess},
      {"failure leaves the output alone", kFail, "x", 0, 4, false, 0, "UUUU", err::kGenFailure},
      {"unknown code of a known type", 0x7001200F, "", 0, 4, false, 0, "UUUU", err::kGenFailure},
      {"unknown device type", 0x70022003, "abc", 0, 4, false, 0, "UUUU", err::kNotSupported},
      {"text input is followed by a zero", kTextLength, "abc", 0, 0, true, 3, "", err::kSuccess},
  };
  DeviceConnection conn;
  ASSERT_TRUE(conn.Open(socket_));
  for (const auto& c : cases) {
    std::string output(c.output_size, 'U');
    bool success = !c.success;
    std::uint32_t returned = 12345;
    // With no input the value itself is passed as the pointer; the length of 0 says that it is not
    // an address to read.
    const void* input = c.input.empty() ? reinterpret_cast<const void*>(static_cast<std::uintptr_t>(c.inline_value))
                                        : c.input.data();
    ASSERT_EQ(conn.Request(c.code, input, static_cast<std::uint32_t>(c.input.size()), output.data(), c.output_size,
                           &success, &returned),
              Exchange::kAnswered)
        << c.name;
    EXPECT_EQ(success, c.success) << c.name;
    // The kFail handler sets the count to 77 and fills its output with 0xEE; the expected 0 and
    // U's show that neither reaches the caller.
    EXPECT_EQ(returned, c.returned) << c.name;
    EXPECT_EQ(output, c.output) << c.name;
    EXPECT_EQ(conn.last_error(), c.error) << c.name;
  }
}

TEST_F(DeviceTest, OversizeRequestsFailAndTheConnectionGoesOn) {
  struct Case {
    const char* name;
    std::uint32_t input_length;
    std::uint32_t output_size;
    bool success;
  };
  // Echo returns the smaller of the two sizes, so both accepted cases give 16. The last case has
  // 196608 bytes of input, three times the limit, which the server must skip before the next
  // header.
  const Case cases[] = {
      {"largest input", kMaxInputLength, 16, true},
      {"input over the limit", kMaxInputLength + 1, 16, false},
      {"largest output", 16, kMaxOutputSize, true},
      {"output over the limit", 16, kMaxOutputSize + 1, false},
      {"both over the limit", 3 * kMaxInputLength, kMaxOutputSize + 1, false},
  };
  DeviceConnection conn;
  ASSERT_TRUE(conn.Open(socket_));
  for (const auto& c : cases) {
    std::vector<std::uint8_t> input(c.input_length, 0x5A);
    std::vector<std::uint8_t> output(c.output_size, 0);
    bool success = !c.success;
    std::uint32_t returned = 0;
    ASSERT_EQ(conn.Request(kEcho, input.data(), c.input_length, output.data(), c.output_size, &success, &returned),
              Exchange::kAnswered)
        << c.name;
    EXPECT_EQ(success, c.success) << c.name;
    EXPECT_EQ(returned, c.success ? 16u : 0u) << c.name;
    EXPECT_EQ(conn.last_error(), c.success ? err::kSuccess : err::kInvalidParameter) << c.name;

    // The same connection still answers.
    char small[2] = {};
    // Had the server left refused input unread, its 0x5A bytes would be taken for this request's
    // header.
    ASSERT_EQ(conn.Request(kEcho, "ok", 2, small, 2, &success, &returned), Exchange::kAnswered) << c.name;
    EXPECT_TRUE(success) << c.name;
    EXPECT_EQ(std::string(small, 2), "ok") << c.name;
  }
}

TEST_F(DeviceTest, BrokenRequestsDropOnlyTheirConnection) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool then_shutdown;  // end the stream after the bytes
  };
  // One request stops after 10 of the 20 header bytes; the other promises 10 input bytes and
  // brings 4.
  std::vector<std::uint8_t> half_head = RequestHead(kEcho, 0, 4);
  half_head.resize(10);
  std::vector<std::uint8_t> short_input = RequestHead(kEcho, 10, 4);
  short_input.insert(short_input.end(), {1, 2, 3, 4});
  const Case cases[] = {
      {"half a header", half_head, true},
      {"input cut short", short_input, true},
      {"inline value beside input bytes", RequestBytes(kEcho, Bytes("ab"), 8, 5), false},
  };
  DeviceConnection bystander;
  ASSERT_TRUE(bystander.Open(socket_));
  for (const auto& c : cases) {
    RawSocket raw(socket_);
    ASSERT_TRUE(raw.connected()) << c.name;
    ASSERT_TRUE(raw.Send(c.bytes)) << c.name;
    // Without the end of the stream the server would keep waiting for the rest. The inline-value
    // case needs none: its header alone, length 2 beside value 5, is malformed.
    if (c.then_shutdown) raw.ShutdownWrite();
    EXPECT_TRUE(raw.ClosedByServer()) << c.name;

    char out[2] = {};
    bool success = false;
    std::uint32_t returned = 0;
    ASSERT_EQ(bystander.Request(kEcho, "go", 2, out, 2, &success, &returned), Exchange::kAnswered) << c.name;
    EXPECT_TRUE(success) << c.name;
  }
}

TEST_F(DeviceTest, PipelinedRequestsAreAnsweredInOrder) {
  RawSocket raw(socket_);
  ASSERT_TRUE(raw.connected());
  // All three requests go out before any answer is read. The failure in the middle carries no
  // output bytes, so the next answer's header follows its 12 bytes directly.
  std::vector<std::uint8_t> all = RequestBytes(kEcho, Bytes("one"), 3);
  for (const auto& part : {RequestBytes(kFail, {}, 4), RequestBytes(kEcho, Bytes("three"), 5)})
    all.insert(all.end(), part.begin(), part.end());
  ASSERT_TRUE(raw.Send(all));

  struct Expected {
    std::uint32_t success, returned;
    std::string output;
  };
  // A failure's count field carries its error.
  const Expected answers[] = {{1, 3, "one"}, {0, err::kGenFailure, ""}, {1, 5, "three"}};
  for (const auto& e : answers) {
    std::vector<std::uint8_t> head = raw.Read(kAnswerHeaderSize);
    ASSERT_EQ(head.size(), kAnswerHeaderSize);
    AnswerHeader a = DecodeAnswer(head.data());
    EXPECT_EQ(a.success, e.success);
    EXPECT_EQ(a.returned, e.returned);
    ASSERT_EQ(a.output_length, e.output.size());
    std::vector<std::uint8_t> body = raw.Read(a.output_length);
    EXPECT_EQ(std::string(body.begin(), body.end()), e.output);
  }
}

TEST_F(DeviceTest, HandlersRunConcurrentlyForDifferentConnections) {
  constexpr std::uint32_t kWait = 0x70032003, kRelease = 0x70032007;
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  ASSERT_TRUE(router_.Register(0x7003, [&](std::uint32_t code, const void*, std::uint32_t, void*, std::uint32_t,
                                           std::uint32_t*) {
    // wait_for releases the mutex while waiting, so the release handler can take it. If the
    // release comes first, released is already true and the wait ends at once.
    std::unique_lock lock(m);
    if (code == kRelease) {
      released = true;
      cv.notify_all();
      return true;
    }
    // Bounded only so that a server that serialises handlers fails instead of hanging.
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
  }));

  bool waited = false;
  std::thread waiter([&] {
    DeviceConnection a;
    std::uint32_t returned = 0;
    if (a.Open(socket_)) a.Request(kWait, nullptr, 0, nullptr, 0, &waited, &returned);
  });
  DeviceConnection b;
  ASSERT_TRUE(b.Open(socket_));
  bool success = false;
  std::uint32_t returned = 0;
  EXPECT_EQ(b.Request(kRelease, nullptr, 0, nullptr, 0, &success, &returned), Exchange::kAnswered);
  EXPECT_TRUE(success);
  // waited is a plain bool written by the other thread; the join is what makes it fit to read.
  waiter.join();
  EXPECT_TRUE(waited);
}

TEST_F(DeviceTest, StopRemovesTheSocketAndBreaksConnections) {
  DeviceConnection conn;
  ASSERT_TRUE(conn.Open(socket_));
  bool success = false;
  std::uint32_t returned = 0;
  // An inline echo needs 8 bytes of output, so with 0 the handler fails; the result is still
  // kAnswered, which is all this step needs.
  ASSERT_EQ(conn.Request(kEcho, nullptr, 0, nullptr, 0, &success, &returned), Exchange::kAnswered);

  server_.Stop();
  EXPECT_FALSE(std::filesystem::exists(socket_));
  // Not one byte of an answer arrives here, unlike in AnswerCutShortIsBrokenNotAFailure, where 5
  // bytes do and the result is kBroken.
  EXPECT_EQ(conn.Request(kEcho, nullptr, 0, nullptr, 0, &success, &returned), Exchange::kBrokenBeforeAnswer);
  EXPECT_FALSE(conn.IsOpen());
  EXPECT_EQ(conn.last_error(), err::kBrokenPipe);
  EXPECT_FALSE(conn.Open(socket_));
  EXPECT_EQ(conn.last_error(), err::kFileNotFound) << "no device";

  ASSERT_EQ(server_.Start(socket_), err::kSuccess);
  ASSERT_TRUE(conn.Open(socket_));
  EXPECT_EQ(conn.Request(kEcho, "x", 1, nullptr, 0, &success, &returned), Exchange::kAnswered);
  EXPECT_TRUE(success);
}

TEST_F(DeviceTest, AnswerCutShortIsBrokenNotAFailure) {
  HalfAnsweringDevice fake(root::RunDir() / "fake.sock");
  ASSERT_TRUE(fake.ok());
  std::thread peer([&] { fake.ServeOne(); });
  DeviceConnection conn;
  // The listening socket already exists, so this can connect before the peer thread reaches
  // accept.
  ASSERT_TRUE(conn.Open(root::RunDir() / "fake.sock"));
  char out[4] = {};
  bool success = true;
  std::uint32_t returned = 9;
  EXPECT_EQ(conn.Request(kEcho, nullptr, 0, out, 4, &success, &returned), Exchange::kBroken);
  // success went in as true and must be cleared: a broken exchange may not leave a stale success
  // behind.
  EXPECT_FALSE(success);
  EXPECT_FALSE(conn.IsOpen());
  peer.join();
}

TEST(DeviceServerStart, RefusesWhatIsInTheWay) {
  kestrel::test::TempRoot root;
  DeviceRouter router;
  DeviceServer server(router);

  const std::filesystem::path file = root::RunDir() / "file.sock";
  std::ofstream(file) << "keep me";
  EXPECT_EQ(server.Start(file), err::kFileExists);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));

  // 120 characters in the name alone exceed the 108 bytes that Linux gives sun_path.
  EXPECT_EQ(server.Start(root::RunDir() / std::string(120, 'x')), err::kFilenameTooLong);
  EXPECT_EQ(server.Start(root::RunDir() / "absent" / "x.sock"), err::kPathNotFound);

  // A socket left behind by a server that died is replaced.
  const std::filesystem::path stale = root::RunDir() / "stale.sock";
  { HalfAnsweringDevice dead(stale); }
  ASSERT_TRUE(std::filesystem::is_socket(stale));
  DeviceConnection conn;
  EXPECT_FALSE(conn.Open(stale));
  EXPECT_EQ(conn.last_error(), err::kFileNotFound) << "a socket without a server is no device";
  ASSERT_EQ(server.Start(stale), err::kSuccess);
  // A second start on a running server is refused, and the connection after it shows that the
  // first start still serves.
  EXPECT_EQ(server.Start(stale), err::kAlreadyExists);
  EXPECT_TRUE(conn.Open(stale));
}

}  // namespace
}  // namespace kestrel::device::test
