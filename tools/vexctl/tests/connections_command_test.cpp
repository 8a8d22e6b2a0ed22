/*
 * Checks the texts and rows of the connections command on records built in memory. The one call of
 * RunConnections has an extra argument, which is refused before the first driver request, so no
 * daemon is needed. Rows are compared word by word, which leaves the column widths untested.
 */
#include "vexctl/connections_command.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace kestrel::vexctl {
namespace {

using vexdrv::ConnectionTableRecord;

// Direction 9 still gives a text because the state is a connected one, while states without a text
// give an empty string whatever the direction.
TEST(ConnectionsCommandTest, StateTexts) {
  const struct {
    std::uint32_t state, direction;
    const char* text;
  } cases[] = {
      {vexdrv::kStateListening, vexdrv::kDirectionInbound, "Listening"},
      {vexdrv::kStateConnecting, vexdrv::kDirectionOutbound, "Connecting/Out"},
      {vexdrv::kStateConnected, vexdrv::kDirectionInbound, "Connected/In"},
      {vexdrv::kStateConnected, vexdrv::kDirectionEither, "Connected/Either"},
      {vexdrv::kStateConnected, 9, "Connected/UNKNOWN"},
      {vexdrv::kStateNone, vexdrv::kDirectionOutbound, ""},
      {4, vexdrv::kDirectionOutbound, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ConnectionStateText(c.state, c.direction), c.text) << c.state;
}

// The cases sit at the edges of the formats: one tick short of a second rounds down to "0", 59
// seconds stay plain and 60 become "1:00". Hours do not roll over into days, so 27 hours and 59
// seconds give "27:00:59".
TEST(ConnectionsCommandTest, AgeTexts) {
  constexpr std::uint64_t kSecond = 10'000'000;
  const struct {
    std::uint64_t start, latest;
    const char* text;
  } cases[] = {
      {100, 100 + kSecond - 1, "0"},
      {100, 100 + 59 * kSecond, "59"},
      {100, 100 + 60 * kSecond, "1:00"},
      {0, (3600 + 2 * 60 + 5) * kSecond, "1:02:05"},
      {0, (27 * 3600 + 59) * kSecond, "27:00:59"},
      {5 * kSecond, kSecond, "0"},  // a clock that went back
  };
  for (const auto& c : cases) {
    ConnectionTableRecord record{};
    record.start_time = c.start;
    record.latest_time = c.latest;
    EXPECT_EQ(ConnectionAgeText(record), c.text) << c.latest - c.start;
  }
}

// Builds an outbound record with fixed counts, so the cases differ only in the fields passed in.
ConnectionTableRecord Record(std::uint32_t protocol, std::uint32_t state, const char* local, std::uint16_t local_port,
                             const char* remote, std::uint16_t remote_port, const char* program) {
  ConnectionTableRecord record{};
  record.protocol = protocol;
  record.state = state;
  record.direction = vexdrv::kDirectionOutbound;
  // inet_pton stores the address in network byte order, the form the row code expects.
  inet_pton(AF_INET, local, &record.local_address);
  record.local_port = local_port;
  inet_pton(AF_INET, remote, &record.remote_address);
  record.remote_port = remote_port;
  record.bytes_sent = 17;
  record.bytes_received = 4096;
  // The start time stays 0, so the age is 65 seconds, shown as "1:05" in each row.
  record.latest_time = 65 * 10'000'000ULL;
  // Copying at most one byte less than the field into a zeroed record keeps the terminating zero.
  std::strncpy(record.program, program, sizeof record.program - 1);
  return record;
}

// Splits a line at runs of blanks.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  // Runs of padding yield no empty words, but a program name with a blank in it becomes two.
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The second case has remote port 0 and so shows "-" for the remote end. The third has protocol 1,
// which is neither TCP nor UDP, and no state, yet its remote end appears because port 2 is not 0.
TEST(ConnectionsCommandTest, LinesShowEveryField) {
  const struct {
    ConnectionTableRecord record;
    std::vector<std::string> words;
  } cases[] = {
      {Record(6, vexdrv::kStateConnected, "10.0.0.2", 40000, "93.184.216.34", 80, "/usr/bin/curl"),
       {"TCP", "Connected/Out", "10.0.0.2:40000", "93.184.216.34:80", "17", "4096", "1:05", "/usr/bin/curl"}},
      {Record(17, vexdrv::kStateListening, "0.0.0.0", 53, "0.0.0.0", 0, ""),
       {"UDP", "Listening", "0.0.0.0:53", "-", "17", "4096", "1:05", "-"}},
      {Record(1, vexdrv::kStateNone, "127.0.0.1", 1, "127.0.0.1", 2, "/a b"),
       {"Unknown", "-", "127.0.0.1:1", "127.0.0.1:2", "17", "4096", "1:05", "/a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Words(ConnectionLine(c.record)), c.words) << ConnectionLine(c.record);
}

TEST(ConnectionsCommandTest, ArgumentsAreRefused) {
  std::ostringstream out, err;
  // Index 1 is where the words after "connections" begin; "all" is still there, so the status is
  // 2.
  EXPECT_EQ(RunConnections({"connections", "all"}, 1, out, err), 2);
  EXPECT_TRUE(out.str().empty());
  EXPECT_NE(err.str().find("no arguments"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::vexctl
