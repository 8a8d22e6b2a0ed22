// Open questions and remembered answers: joining, bounds, life times.
#include "ipgate/question_table.h"

#include <gtest/gtest.h>

#include "rule_tree_writer.h"

namespace kestrel::ipgate {
namespace {

using test::Record;

// Stands behind a waiter in these tests: its address travels as the context pointer beside Tell,
// so it has to outlive the question it waits on.
struct Told {
  std::vector<std::uint32_t> verdicts;
};

// The context comes back untyped, so Tell may be paired only with the address of a Told.
void Tell(void* context, std::uint32_t verdict) { static_cast<Told*>(context)->verdicts.push_back(verdict); }

// Protocol, direction and both addresses are fixed, so two calls with the same port and path give
// equal records. Joining depends on that.
fwfilter::ConnectionRecord Conn(std::uint32_t port, const char* path = "/usr/bin/curl") {
  return Record(6, 1, "10.0.0.2:40000", "1.2.3.4:" + std::to_string(port), path);
}

// The table is handed the time with each call, so the tests reach any age by adding to t0 and
// never sleep.
const Clock::time_point t0{};

TEST(QuestionTableTest, AttemptsOfOneConnectionJoinOneQuestion) {
  QuestionTable table;
  Told a, b;
  std::uint32_t first = 0, second = 0, other = 0;
  EXPECT_EQ(table.Open(Conn(80), Origin::kProgram, {Tell, &a}, t0, &first), QuestionTable::Opened::kNew);
  // The second attempt brings its own waiter but gets the first one's number, so one answer has to
  // serve both.
  EXPECT_EQ(table.Open(Conn(80), Origin::kProgram, {Tell, &b}, t0, &second), QuestionTable::Opened::kJoined);
  EXPECT_EQ(first, second);
  // Another program, another origin: other questions.
  EXPECT_EQ(table.Open(Conn(80, "/usr/bin/wget"), Origin::kProgram, {}, t0, &other), QuestionTable::Opened::kNew);
  EXPECT_NE(other, first);
  // The record equals the first one and only the origin differs, which is enough for a separate
  // question.
  EXPECT_EQ(table.Open(Conn(80), Origin::kPacketFilter, {}, t0, &other), QuestionTable::Opened::kNew);
  // Close hands the waiters back to its caller together with the verdict: one from the attempt
  // that opened the question, one from the attempt that joined.
  auto settled = table.Close(first, true, t0);
  ASSERT_TRUE(settled);
  EXPECT_TRUE(settled->permit);
  EXPECT_EQ(settled->waiters.size(), 2u);
  EXPECT_FALSE(table.Close(first, true, t0)) << "answered once";
  EXPECT_EQ(table.Answered(Conn(80), Origin::kProgram, t0 + std::chrono::seconds(59)), true);
  // An answer is remembered per origin: the packet filter's own question on the same connection is
  // still open.
  EXPECT_EQ(table.Answered(Conn(80), Origin::kPacketFilter, t0), std::nullopt);
  EXPECT_EQ(table.Answered(Conn(80), Origin::kProgram, t0 + QuestionTable::kAnswerLife + std::chrono::seconds(1)),
            std::nullopt);
}

TEST(QuestionTableTest, BoundsAndEndings) {
  QuestionTable table;
  std::uint32_t number = 0;
  for (std::uint32_t i = 0; i < QuestionTable::kOpenLimit; ++i)
    ASSERT_EQ(table.Open(Conn(1000 + i), Origin::kProgram, {}, t0, &number), QuestionTable::Opened::kNew);
  // The refused attempt must leave number untouched, since Abandon below needs it to name the last
  // question opened, the one for port 1000 + kOpenLimit - 1.
  EXPECT_EQ(table.Open(Conn(5), Origin::kProgram, {}, t0, &number), QuestionTable::Opened::kFull);

  // Abandoned: nothing is remembered, so the next attempt asks again.
  table.Abandon(number);
  EXPECT_EQ(table.Answered(Conn(1000 + QuestionTable::kOpenLimit - 1), Origin::kProgram, t0), std::nullopt);
  EXPECT_EQ(table.OpenCount(), QuestionTable::kOpenLimit - 1);

  Told late;
  // Drops the kOpenLimit - 1 questions still open, so the expiry below can return port 7's waiter
  // alone.
  table.Clear(std::nullopt);
  ASSERT_EQ(table.Open(Conn(7), Origin::kProgram, {Tell, &late}, t0, &number), QuestionTable::Opened::kNew);
  // The bound is inclusive: at exactly kQuestionLife the question still stands, one second later
  // it is gone.
  EXPECT_TRUE(table.Expire(t0 + QuestionTable::kQuestionLife).empty());
  const auto expired = table.Expire(t0 + QuestionTable::kQuestionLife + std::chrono::seconds(1));
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].context, &late);
  EXPECT_EQ(table.OpenCount(), 0u);
}

TEST(QuestionTableTest, OldestAnswerMakesRoomAndARepeatedAnswerStays) {
  QuestionTable table;
  std::uint32_t number = 0;
  // Every answer carries the same t0, so which one is oldest must follow from the order of
  // closing. The kNew check also holds for port 1's second turn: a remembered answer does not stop
  // Open from starting a new question.
  const auto answer = [&](std::uint32_t port, bool permit) {
    ASSERT_EQ(table.Open(Conn(port), Origin::kProgram, {}, t0, &number), QuestionTable::Opened::kNew);
    ASSERT_TRUE(table.Close(number, permit, t0));
  };
  answer(1, true);
  answer(2, true);
  answer(1, false);  // asked again later: the newer answer counts
  // Ports 1 and 2 plus kAnswerLimit - 2 more make exactly kAnswerLimit answers, provided port 1's
  // second answer replaced its first.
  for (std::uint32_t port = 100; port < 100 + QuestionTable::kAnswerLimit - 2; ++port) answer(port, true);
  // Full: 1, 2 and the rest. One more drops the oldest current answer, port 2.
  answer(9999, true);
  EXPECT_EQ(table.Answered(Conn(2), Origin::kProgram, t0), std::nullopt);
  // Port 1 was answered first of all, but its place counts from the newer answer. Dropping it for
  // its old place would lose the block.
  EXPECT_EQ(table.Answered(Conn(1), Origin::kProgram, t0), false);
  EXPECT_EQ(table.Answered(Conn(9999), Origin::kProgram, t0), true);
}

}  // namespace
}  // namespace kestrel::ipgate
