// The element re-scan alone, per element: the URL elements of the news page
// of the recognizer benchmark, in place in one block of the whole page,
// re-scanned with a core whose alert service only counts.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "coredriver/core_service_table.h"
#include "pagesift/driver_state.h"
#include "pagesift/element_rescan.h"
#include "pagesift/filter_hooks.h"
#include "pagesift/page_filters.h"
#include "pagesift/parser_states.h"
#include "pagesift/tests/news_page.h"

namespace kestrel::pagesift {
namespace {

// Runs add to this count and nothing resets it, so it is no per-run figure; it gives the alerts an
// effect that must be kept.
std::uint64_t reported = 0;

std::uint32_t CountAlert(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                         void*, std::uint32_t, const void*) {
  ++reported;
  return 0;
}

// The page, the parser states and the element list are made once, outside the timed loop, which
// only points the scb at each element in turn and re-scans it.
void BM_RescanNewsElements(benchmark::State& state) {
  const test::NewsPage page = test::MakeNewsPage(7, 60 * 1024);
  std::string body;
  std::vector<std::pair<std::size_t, std::size_t>> elements;  // offset and length
  for (const auto& part : page.parts) {
    // Taken before the part is appended, so body.size() is where the part will start: after 100
    // bytes of earlier text, a 40-byte part gives {100, 40}. Offsets stay right when the growing
    // string moves its buffer, as pointers would not.
    if (!part.urls.empty()) elements.emplace_back(body.size(), part.text.size());
    body += part.text;
  }
  coredriver::PacketRecord block{};
  block.data = reinterpret_cast<std::uint8_t*>(body.data());
  block.length = static_cast<std::uint32_t>(body.size());
  // Static because the driver state keeps a pointer to it after this function has returned.
  static coredriver::CoreServiceTable services{};
  services.raise_alert = CountAlert;
  Driver().services = &services;
  FilterHooks hooks;
  UsePageFilters(hooks);
  std::array<ParserNode, kParserStateCount> states{};
  HttpScb scb{};
  scb.states = states.data();
  BuildStates(&scb);
  std::strcpy(scb.url, "http://news.example/index.html");
  for (auto _ : state) {
    for (const auto& [offset, length] : elements) {
      std::uint8_t* start = block.data + offset;
      const auto left = static_cast<std::uint32_t>(block.length - offset);
      // Both lengths run to the end of the page, not of the element: in a 60000-byte block, an
      // element of 200 bytes at 1000 gives work 59000 bytes and scan 58800.
      scb.work = {&block, start, left};
      scb.scan = {&block, start + length, left - static_cast<std::uint32_t>(length)};
      scb.flags = 0;
      RescanElement(&scb);
    }
  }
  benchmark::DoNotOptimize(reported);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * elements.size()));
  state.counters["elements"] = static_cast<double>(elements.size());
}
BENCHMARK(BM_RescanNewsElements);

}  // namespace
}  // namespace kestrel::pagesift
