/*
 * Tracks firewall questions from asking to verdict, under one mutex and without calling a waiter
 * itself. Open files a question under both its number and its connection key; Close, Abandon,
 * Expire and Clear remove it from both maps and return the waiters for the caller to tell. Of
 * these, Close alone remembers the answer, which Answered then serves until it ages out. The two
 * open maps must change together, since Open follows the number it finds by key with at().
 */
#include "ipgate/question_table.h"

#include <cstring>

namespace kestrel::ipgate {

// The origin byte comes first because Clear reads it back from key[0]. The 24 bytes from protocol
// onwards follow, then the path up to its terminator, so bytes after the terminator cannot split
// one connection into two keys.
std::string QuestionTable::Key(const fwfilter::ConnectionRecord& record, Origin origin) {
  std::string key(1, static_cast<char>(origin));
  key.append(reinterpret_cast<const char*>(&record.protocol), 24);
  key.append(record.path, strnlen(record.path, sizeof(record.path)));
  return key;
}

void QuestionTable::Collect(std::vector<Waiter>& into, std::vector<Waiter>& from) {
  for (const Waiter& w : from) {
    if (w.done) into.push_back(w);
  }
}

std::optional<bool> QuestionTable::Answered(const fwfilter::ConnectionRecord& record, Origin origin,
                                            Clock::time_point now) {
  std::lock_guard guard(lock_);
  const auto found = answers_.find(Key(record, origin));
  if (found == answers_.end()) return std::nullopt;
  // An answer exactly 60 seconds old still counts. Its entry in answer_order_ stays behind and is
  // recognised as stale by Close.
  if (now - found->second.at > kAnswerLife) {
    answers_.erase(found);
    return std::nullopt;
  }
  return found->second.permit;
}

QuestionTable::Opened QuestionTable::Open(const fwfilter::ConnectionRecord& record, Origin origin, Waiter waiter,
                                          Clock::time_point now, std::uint32_t* number) {
  std::string key = Key(record, origin);
  std::lock_guard guard(lock_);
  // Joining is tried before the limit, so a repeat still joins when 64 questions are open.
  if (const auto found = open_keys_.find(key); found != open_keys_.end()) {
    open_.at(found->second).waiters.push_back(waiter);
    *number = found->second;
    return Opened::kJoined;
  }
  if (open_.size() >= kOpenLimit) return Opened::kFull;
  std::uint32_t n = next_number_++;
  // Skips 0 when the counter wraps, so no question gets that number.
  if (n == 0) n = next_number_++;
  open_keys_.emplace(key, n);
  open_.emplace(n, Question{std::move(key), origin, now, {waiter}});
  *number = n;
  return Opened::kNew;
}

std::optional<QuestionTable::Settled> QuestionTable::Close(std::uint32_t number, bool permit,
                                                           Clock::time_point now) {
  std::lock_guard guard(lock_);
  const auto found = open_.find(number);
  if (found == open_.end()) return std::nullopt;
  Settled settled;
  settled.permit = permit;
  Collect(settled.waiters, found->second.waiters);
  // Refers into the question itself, so the erase from open_ must come last.
  const std::string& key = found->second.key;
  const std::uint64_t serial = next_serial_++;
  answers_[key] = Answer{permit, now, serial};
  answer_order_.emplace_back(key, serial);
  const auto current = [&](const std::pair<std::string, std::uint64_t>& entry) {
    const auto at = answers_.find(entry.first);
    return at != answers_.end() && at->second.serial == entry.second;
  };
  // A key answered with serial 1 and again with serial 5 has two entries; the first is popped
  // without touching the newer answer.
  while (answers_.size() > kAnswerLimit && !answer_order_.empty()) {
    if (current(answer_order_.front())) answers_.erase(answer_order_.front().first);
    answer_order_.pop_front();
  }
  // Entries of replaced or expired answers only cost room.
  if (answer_order_.size() > 2 * kAnswerLimit)
    std::erase_if(answer_order_, [&](const auto& entry) { return !current(entry); });
  open_keys_.erase(key);
  open_.erase(found);
  return settled;
}

std::vector<QuestionTable::Waiter> QuestionTable::Abandon(std::uint32_t number) {
  std::vector<Waiter> waiters;
  std::lock_guard guard(lock_);
  const auto found = open_.find(number);
  if (found == open_.end()) return waiters;
  Collect(waiters, found->second.waiters);
  open_keys_.erase(found->second.key);
  open_.erase(found);
  return waiters;
}

std::vector<QuestionTable::Waiter> QuestionTable::Expire(Clock::time_point now) {
  std::vector<Waiter> waiters;
  std::lock_guard guard(lock_);
  for (auto it = open_.begin(); it != open_.end();) {
    if (now - it->second.asked <= kQuestionLife) {
      ++it;
      continue;
    }
    Collect(waiters, it->second.waiters);
    open_keys_.erase(it->second.key);
    it = open_.erase(it);
  }
  return waiters;
}

std::vector<QuestionTable::Waiter> QuestionTable::Clear(std::optional<Origin> origin) {
  std::vector<Waiter> waiters;
  std::lock_guard guard(lock_);
  const auto of_origin = [&](const std::string& key) {
    return !origin || static_cast<Origin>(key[0]) == *origin;
  };
  for (auto it = open_.begin(); it != open_.end();) {
    if (!of_origin(it->second.key)) {
      ++it;
      continue;
    }
    Collect(waiters, it->second.waiters);
    open_keys_.erase(it->second.key);
    it = open_.erase(it);
  }
  std::erase_if(answers_, [&](const auto& entry) { return of_origin(entry.first); });
  // Older entries of a key that still has an answer may stay; the serial check in Close sorts them
  // out.
  std::erase_if(answer_order_, [&](const auto& entry) { return !answers_.count(entry.first); });
  return waiters;
}

std::size_t QuestionTable::OpenCount() const {
  std::lock_guard guard(lock_);
  return open_.size();
}

}  // namespace kestrel::ipgate
