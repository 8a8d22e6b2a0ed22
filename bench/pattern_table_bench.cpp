// The pattern table: build time and memory, and URL lookups per second on
// one core, with 100, 1,000 and 10,000 global patterns made from ad-server
// URL fragments.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pagesift/driver_state.h"
#include "pagesift/pattern_table.h"
#include "pagesift/tests/pool_services.h"

namespace kestrel::pagesift {
namespace {

const char* const kAdWords[] = {"doubleclick", "adserver", "adsrv",   "banner", "pagead",   "adclick", "tracking",
                                "pixel",       "sponsor",  "promo",   "adview", "clickserve", "impression", "popunder",
                                "affiliate",   "beacon",   "adimg",   "adframe", "adtech",  "admarket"};
const char* const kSeparators[] = {"/", ".", "=", "-", "_", "?", "&"};

// n distinct fragments such as "/adserver17/", "adclick.net/", "&adid=3041".
std::vector<std::string> Fragments(std::size_t n) {
  // The fixed seed gives the same fragments on every run, so timings and node counts can be
  // compared, and a smaller set is the beginning of a larger one.
  std::mt19937 random(1998);
  std::vector<std::string> fragments;
  while (fragments.size() < n) {
    const std::string word = kAdWords[random() % std::size(kAdWords)];
    const std::string before = kSeparators[random() % std::size(kSeparators)];
    const std::string after = kSeparators[random() % std::size(kSeparators)];
    fragments.push_back(before + word + std::to_string(random() % 100000) + after);
  }
  return fragments;
}

// Page and image URLs of ordinary sites; one in ten carries a fragment.
std::vector<std::string> Urls(const std::vector<std::string>& fragments) {
  std::mt19937 random(2026);
  const char* const hosts[] = {"www.news-daily.example", "static.shop.example", "img.cdn-host.example",
                               "forum.example.org", "media.weather.example"};
  const char* const paths[] = {"/2026/12/18/story-about-the-city-council-budget.html",
                               "/images/products/thumbnails/blue-kettle-1200x800.jpg",
                               "/scripts/app.bundle.min.js?v=20261218",
                               "/forum/thread/48213/page/7#post-9921",
                               "/api/v2/forecast?lat=52.52&lon=13.40&units=metric"};
  std::vector<std::string> urls;
  for (int i = 0; i < 1000; ++i) {
    std::string url = std::string("http://") + hosts[random() % std::size(hosts)] + paths[random() % std::size(paths)];
    if (random() % 10 == 0) url.insert(url.find('/', 7), fragments[random() % fragments.size()]);
    urls.push_back(url);
  }
  return urls;
}

// Computed from the counts and not measured: a struct and one pointer for each node and each
// pattern, without the allocator's own overhead.
std::size_t TableBytes(const PatternTable& table) {
  return sizeof(table) + table.node_count * (sizeof(TrieNode) + sizeof(TrieNode*)) +
         table.pattern_count * (sizeof(Pattern) + sizeof(Pattern*));
}

// Only BuildTable is timed. Each iteration needs a new list, because the list is handed to the
// table and FreeTable is the only release made here.
void BM_BuildTable(benchmark::State& state) {
  test::UsePoolServices();
  const auto fragments = Fragments(static_cast<std::size_t>(state.range(0)));
  std::size_t nodes = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Pattern* list = test::PatternList(fragments);
    state.ResumeTiming();
    PatternTable* table = BuildTable(list, nullptr);
    state.PauseTiming();
    // Read before FreeTable, while the table still exists. The fragments are the same in each
    // iteration, so the last values stand for the whole run.
    nodes = table->node_count;
    bytes = TableBytes(*table);
    FreeTable(table);
    state.ResumeTiming();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The table is built once, before timing starts, and freed after the last lookup, since a found
// pattern is used while the table is alive.
void BM_LookupUrl(benchmark::State& state) {
  test::UsePoolServices();
  const auto fragments = Fragments(static_cast<std::size_t>(state.range(0)));
  const auto urls = Urls(fragments);
  PatternTable* table = BuildTable(test::PatternList(fragments), nullptr);
  std::size_t i = 0;
  std::size_t hits = 0;
  for (auto _ : state) {
    // Goes round the 1000 URLs in order: lookup 1000, counting from 0, takes the first one again.
    // The URLs vary from call to call, but a long run repeats them many times.
    const std::string& url = urls[i++ % urls.size()];
    const Pattern* found = MatchTable(table, url.data(), url.size());
    hits += found != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
  // Divided by lookups and not by distinct URLs, so a URL that matches counts again on every
  // round.
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  FreeTable(table);
}

// Each Arg is the number of patterns, which the functions read as state.range(0).
BENCHMARK(BM_BuildTable)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupUrl)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace kestrel::pagesift
