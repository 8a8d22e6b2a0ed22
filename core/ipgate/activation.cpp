/*
 * Takes the current time in the form rules use and decides whether a rule's activation times admit
 * it. Both the UTC and the local fields of a Moment come from one clock reading, so they cannot
 * disagree. TimesActive checks the absolute limits first and the weekday window last.
 */
#include "ipgate/activation.h"

#include <chrono>
#include <ctime>

namespace kestrel::ipgate {

namespace {
// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochAsFiletime = 116444736000000000ull;
}  // namespace

Moment CurrentMoment() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
                         since_epoch)
                         .count();
  Moment m;
  m.filetime = kUnixEpochAsFiletime + static_cast<std::uint64_t>(ticks);
  const std::time_t seconds = static_cast<std::time_t>(ticks / 10'000'000);
  std::tm local{};
  localtime_r(&seconds, &local);
  m.weekday = static_cast<std::uint32_t>(local.tm_wday);
  // Built from the local clock fields, with the fraction of the second added from the tick count.
  m.since_midnight =
      (static_cast<std::uint64_t>(local.tm_hour) * 3600 + static_cast<std::uint64_t>(local.tm_min) * 60 +
       static_cast<std::uint64_t>(local.tm_sec)) *
          firewall::kTicksPerSecond +
      static_cast<std::uint64_t>(ticks % 10'000'000);
  return m;
}

bool TimesActive(const firewall::ActivationTimes& times, const Moment& now) {
  if (times.times_set == 0) return true;
  if (times.activation != 0 && now.filetime < times.activation) return false;
  if (times.expiration != 0 && now.filetime >= times.expiration) return false;
  const std::uint32_t day = now.weekday % 7;
  const std::uint64_t begin = times.begin[day];
  const std::uint64_t end = times.end[day];
  // Equal bounds are settled here, so the comparisons below only see a plain or a wrapped window.
  if (begin == end) return begin == 0;
  // The end names the last second that is still on.
  const std::uint64_t t = now.since_midnight;
  const std::uint64_t stop = end + firewall::kTicksPerSecond;
  // With 09:00:00 to 17:00:00, a time of 17:00:00.9 is still inside and 17:00:01 is not.
  if (begin < end) return t >= begin && t < stop;
  // For 22:00 to 06:00, both 23:00 and 05:00 pass and 12:00 fails. Both halves use the entry of
  // the current weekday.
  return t >= begin || t < stop;
}

}  // namespace kestrel::ipgate
