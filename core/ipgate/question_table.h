// The firewall's open questions and the answers it has recently had, keyed
// by the connection a question is about. Repeated attempts of one
// connection (a retransmitted SYN, the next datagram) join the open question
// instead of asking again, and take its answer while it is fresh. Bounded:
// past kOpenLimit open questions nothing more is asked, and the oldest
// remembered answer makes room for a new one. Thread-safe.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firewall/connection_record.h"
#include "firewall/firewall_filter.h"

namespace kestrel::ipgate {

using Clock = std::chrono::steady_clock;

// Who asked: the packet filter's functions, or a caller deciding a program's connection.
enum class Origin : std::uint8_t { kPacketFilter = 1, kProgram = 2 };

class QuestionTable {
 public:
  static constexpr std::size_t kOpenLimit = 64;
  static constexpr std::size_t kAnswerLimit = 256;
  // An answer decides the connection's further attempts for this long.
  static constexpr Clock::duration kAnswerLife = std::chrono::seconds(60);
  // A question without an answer after this long is taken as blocked.
  static constexpr Clock::duration kQuestionLife = std::chrono::seconds(120);

  struct Waiter {
    fwfilter::VerdictCallback done = nullptr;
    void* context = nullptr;
    std::uint32_t tag = 0;  // the asker's own value
  };
  // Waiters to be told a verdict, outside the table's lock.
  struct Settled {
    std::vector<Waiter> waiters;
    bool permit = false;
  };

  enum class Opened { kNew, kJoined, kFull };

  // The fresh answer for the connection, if any.
  std::optional<bool> Answered(const fwfilter::ConnectionRecord& record, Origin origin, Clock::time_point now);

  // Joins the open question about the connection, or opens one (kNew, with
  // its number in *number). A null waiter joins without being told.
  Opened Open(const fwfilter::ConnectionRecord& record, Origin origin, Waiter waiter, Clock::time_point now,
              std::uint32_t* number);

  // The answer to question `number`; remembered for the connection. None
  // when the number is not open.
  std::optional<Settled> Close(std::uint32_t number, bool permit, Clock::time_point now);

  // Drops a question that could not be asked; nothing is remembered.
  std::vector<Waiter> Abandon(std::uint32_t number);

  // Questions older than kQuestionLife, answered as blocked (not remembered).
  std::vector<Waiter> Expire(Clock::time_point now);

  // Every open question of the origin (any origin when none), as blocked,
  // and every remembered answer of it.
  std::vector<Waiter> Clear(std::optional<Origin> origin);

  std::size_t OpenCount() const;

 private:
  struct Question {
    std::string key;
    Origin origin;
    Clock::time_point asked;
    std::vector<Waiter> waiters;
  };
  struct Answer {
    bool permit;
    Clock::time_point at;
    std::uint64_t serial;  // matches the entry of answer_order_ that made it
  };

  static std::string Key(const fwfilter::ConnectionRecord& record, Origin origin);
  static void Collect(std::vector<Waiter>& into, std::vector<Waiter>& from);

  mutable std::mutex lock_;
  std::map<std::uint32_t, Question> open_;  // by number
  std::map<std::string, std::uint32_t> open_keys_;
  std::map<std::string, Answer> answers_;
  // Oldest first; entries whose serial no longer matches were replaced.
  std::deque<std::pair<std::string, std::uint64_t>> answer_order_;
  std::uint64_t next_serial_ = 1;
  std::uint32_t next_number_ = 1;
};

}  // namespace kestrel::ipgate
