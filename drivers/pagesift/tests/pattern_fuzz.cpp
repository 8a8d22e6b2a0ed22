// Fuzz entry: the pattern table over arbitrary patterns and an arbitrary
// text. The table must find a pattern exactly when a plain search finds one
// (characters compared by class), at the first start where one matches, and
// free everything it built.
//
// Input: lines ended by LF; every line but the last is a pattern (cut to 63
// bytes, empty ones skipped as the registry reader skips them), the last is
// the text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pagesift/char_tables.h"
#include "pagesift/pattern_table.h"
#include "pagesift/tests/pool_services.h"

namespace kestrel::pagesift {
namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "pattern fuzz: %s\n", what);
  std::abort();
}

bool MatchesAt(std::string_view text, std::size_t at, std::string_view pattern) {
  if (at + pattern.size() > text.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (!ClassEqual(static_cast<std::uint8_t>(text[at + i]), static_cast<std::uint8_t>(pattern[i]))) return false;
  return true;
}

}  // namespace
}  // namespace kestrel::pagesift

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::pagesift;
  test::UsePoolServices();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> patterns;
  std::size_t start = 0;
  for (std::size_t end; (end = input.find('\n', start)) != std::string_view::npos; start = end + 1) {
    std::string line(input.substr(start, end - start).substr(0, kConfigTextSize - 1));
    line = line.substr(0, std::strlen(line.c_str()));  // a zero byte ends a registry name
    if (!line.empty()) patterns.push_back(line);
  }
  const std::string_view text = input.substr(start);

  const auto live_before = kestrel::kern::PoolStats().live_blocks;
  Pattern* head = nullptr;
  for (auto it = patterns.rbegin(); it != patterns.rend(); ++it) {
    auto* p = static_cast<Pattern*>(Allocate(sizeof(Pattern)));
    Require(p != nullptr, "pattern allocation");
    std::memset(p, 0, sizeof(*p));
    std::memcpy(p->text, it->data(), it->size());
    p->next = head;
    head = p;
  }
  PatternTable* table = BuildTable(head, nullptr);
  Require(table != nullptr, "build");

  std::size_t first = std::string_view::npos;
  for (std::size_t at = 0; at < text.size() && first == std::string_view::npos; ++at)
    for (const std::string& p : patterns)
      if (MatchesAt(text, at, p)) first = at;
  const Pattern* found = MatchTable(table, text.data(), text.size());
  Require((found != nullptr) == (first != std::string_view::npos), "found exactly when a plain search finds");
  if (found) Require(MatchesAt(text, first, found->text), "the pattern matches at the first start");
  FreeTable(table);
  Require(kestrel::kern::PoolStats().live_blocks == live_before, "everything freed");
  return 0;
}
